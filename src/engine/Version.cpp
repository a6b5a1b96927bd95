/*
 * Hands callers the version string fixed when this source was compiled.
 */
#include "dbms/Version.h"

const char* dbms::libraryVersion() noexcept { return DBMS_VERSION_STRING; }
