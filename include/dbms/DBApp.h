// The engine's whole programming interface in one include: columns and tables, the engine with
// its catalog and relational operations, the equality filter, the failures a program can catch,
// and the console front end that parses statements. The shell's own plumbing (console buffer,
// input reader, line editor) is not part of it.
#pragma once

#include "Attribute.h"
#include "Condition.h"
#include "DBEngine.h"
#include "Error.h"
#include "ParseRecords.h"
#include "Parserv4.h"
#include "Relation.h"
