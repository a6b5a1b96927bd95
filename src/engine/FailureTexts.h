// The failure messages of the tables and the engine, in one place: the tables print theirs
// (Relation.cpp), and the engine prints or throws its own and, when it checks a table before
// handing it a request, the table's (DBEngine.cpp). The statements print kFileNotWritten for a
// table file as the engine does for its log.
#pragma once

namespace dbms::detail {

inline constexpr char kSizesDoNotMatch[] = "Failure to insert: the sizes do not match.";
inline constexpr char kAttributesDoNotMatch[] = "Failure to insert: the attributes do not match.";
inline constexpr char kIndexOutOfBounds[] =
    "Failure to delete: the requested index is out of bounds.";
inline constexpr char kNoSuchAttribute[] =
    "Failure to return: the requested attribute does not exist.";
inline constexpr char kNoSuchRelation[] = "No Relation with this name.\n";
inline constexpr char kRenameCountMismatch[] =
    "FAILURE TO RENAME: number of attributes do not match.\n";
inline constexpr char kRenameUnknownNames[] =
    "FAILURE TO RENAME: the attributes to be renamed do not exist in the relation.\n";
inline constexpr char kFileNotWritten[] = "Failure to save: the file could not be written.\n";
inline constexpr char kNotUnionCompatible[] =
    "Failure to union: the relations are not union-compatible.\nreturning the first relation.\n";

}  // namespace dbms::detail
