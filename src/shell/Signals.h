// How the shell meets signals while it runs. A write past the file-size limit (ulimit -f) fails
// with EFBIG, so that SAVE reports its failure and the session goes on, rather than ending the
// process. Every signal whose default action ends the process and that can be caught removes the
// temporary files of the saves in progress first, then ends the process as that signal would have
// (the status a parent sees is the signal's); a signal the shell was started with ignored, or
// handled by a sanitizer, is left as it was. SIGKILL cannot be caught: the next save of the same
// file removes what it left.
#pragma once

namespace dbms::shell {

// Installs the shell's actions; called once, at start-up, before any file is written.
void installSignalActions();

}  // namespace dbms::shell
