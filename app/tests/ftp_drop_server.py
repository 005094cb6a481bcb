"""An FTP server (pyftpdlib) that breaks off every download halfway: it sends
the first half of the file, then reports a failed transfer (426).

Usage: ftp_drop_server.py IP PORT USER PASSWORD ROOT
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FileProducer, FTPHandler
from pyftpdlib.servers import FTPServer


class HalfThenFail:
    def __init__(self, f):
        self._f = f
        self._sent = False

    def read(self, n):
        if self._sent:
            raise OSError(5, "read error")
        self._sent = True
        data = self._f.read()
        return data[: max(1, len(data) // 2)]

    def __getattr__(self, name):
        return getattr(self._f, name)


class DroppingHandler(FTPHandler):
    # sendfile() would send the whole file past the wrapper.
    use_sendfile = False

    def ftp_RETR(self, file):
        try:
            fd = self.run_as_current_user(self.fs.open, file, "rb")
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        half = HalfThenFail(fd)
        self.push_dtp_data(FileProducer(half, self._current_type), isproducer=True, file=half, cmd="RETR")
        return file


def main():
    ip, port, user, password, root = sys.argv[1:6]
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm="elr")
    DroppingHandler.authorizer = auth
    FTPServer((ip, int(port)), DroppingHandler).serve_forever()


if __name__ == "__main__":
    main()
