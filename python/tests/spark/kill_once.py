"""Ends one Spark Python worker's process with SIGKILL while it hands a table to its engine,
once per arming: the first worker to load a table after the file "armed" appears in the folder
creates "fired" there (exclusively, so only one does) and kills itself."""

import os
import signal


def install(folder: str) -> None:
    import dbms.spark

    load = dbms.spark._Worker.load

    def load_or_die(self, data):
        if os.path.exists(os.path.join(folder, "armed")):
            try:
                fd = os.open(os.path.join(folder, "fired"), os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                pass
            else:
                os.write(fd, str(os.getpid()).encode())
                os.close(fd)
                os.kill(os.getpid(), signal.SIGKILL)
        return load(self, data)

    dbms.spark._Worker.load = load_or_die
