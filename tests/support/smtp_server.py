#!/usr/bin/python3
"""A mail server on loopback for the tests (Debian's python3-aiosmtpd).

usage: smtp_server.py MODE DIR
  MODE accept  takes every message and stores it in DIR as NNN.eml
       refuse  answers every recipient with 550
       silent  takes the connection and never says a word
Prints "PORT <number>" on standard output once it listens; ends when its
standard input closes (or when it is killed).
"""
import asyncio
import os
import sys


class Handler:
    def __init__(self, mode, directory):
        self.mode = mode
        self.directory = directory
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "refuse":
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.directory, "%03d.eml" % self.count)
        head = "X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))
        # Written whole, then renamed: a reader never sees half a message.
        with open(name + ".tmp", "wb") as f:
            f.write(head.encode("ascii") + envelope.original_content)
        os.rename(name + ".tmp", name)
        return "250 Message accepted"


async def silent(reader, writer):
    await reader.read()  # until the client gives up
    writer.close()


async def main():
    mode, directory = sys.argv[1], sys.argv[2]
    loop = asyncio.get_running_loop()
    if mode == "silent":
        server = await asyncio.start_server(silent, "127.0.0.1", 0)
    else:
        from aiosmtpd.smtp import SMTP

        handler = Handler(mode, directory)
        server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    # Runs until standard input closes.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
