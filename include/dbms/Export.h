// What every installed header includes first: the check that the program is compiled as C++17 or
// later, and DBMS_API, which marks what the shared library exports. Everything else in it is
// hidden, so that a program's own names neither clash with the library's nor change what it does.
#pragma once

#if __cplusplus < 201703L
// An #error would let the compiler go on into the headers and bury it under errors of their
// own; a file that cannot be found ends the compilation at once, with this one message.
#include <dbms needs C++17: compile with -std=c++17 or later>
#endif

#define DBMS_API __attribute__((visibility("default")))
// A private member of an exported class that only the library's own sources call: kept out of
// the exports like the rest of the implementation.
#define DBMS_LOCAL __attribute__((visibility("hidden")))
