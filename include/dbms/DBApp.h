// The interface of dbms.h, with the names of the library's first version usable as they were,
// outside any namespace: a program written against them includes this header and compiles
// unchanged. The names are using-declarations of those in namespace dbms, so the symbols are the
// library's own and cannot clash with a program's; a file that defines its own Attribute, tokenize
// or equality includes dbms.h instead and writes dbms:: where it means the library's.
#pragma once

#include "dbms.h"

using dbms::Attribute;
using dbms::DBEngine;
using dbms::PAttribute;
using dbms::PComparison;
using dbms::POp;
using dbms::POperand;
using dbms::PRelation;
using dbms::Relation;

using dbms::closeCMD;
using dbms::createCMD;
using dbms::deleteCMD;
using dbms::displayTokenList;
using dbms::equality;
using dbms::exitCMD;
using dbms::insertCMD;
using dbms::openCMD;
using dbms::par_line;
using dbms::parse;
using dbms::parseLine;
using dbms::saveCMD;
using dbms::showCMD;
using dbms::splitTokens;
using dbms::tokenize;
using dbms::updateCMD;
