// The engine's whole programming interface in one include, every name in namespace dbms: columns
// and tables, the engine with its catalog and relational operations, the equality filter, the
// failures a program can catch, tables in and out of the Arrow C stream, the console front end that
// parses statements, and the library's version. The shell's own plumbing (console buffer, input
// reader, line editor) is not part of it.
#pragma once

#include "Export.h"
// Export.h first: it stops an older standard before anything else.

#include <dbms/Version.h>

#include "Arrow.h"
#include "Attribute.h"
#include "Condition.h"
#include "DBEngine.h"
#include "Error.h"
#include "ParseRecords.h"
#include "Parserv4.h"
#include "Relation.h"
