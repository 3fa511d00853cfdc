#!/usr/bin/env python3
"""The host snippets of the agent kit, read as hosts read them and run as hosts run them.

Every ```json and ```toml block of the page must parse, and every server it names (under
`mcpServers`, `servers` or `mcp_servers`) must be one vt can serve: an absolute command that is
vt, no arguments, `"type": "stdio"` where the form asks for a type, and an `env` block that
reaches the app on its own. Each server is then started the way a host starts it: the given vt
(the packaged one) with a cleared environment plus only the snippet's `env`, its socket pointed
at a stand-in app. The agent's initialize line must reach the app after vt's announcement of
the snippet's agent, and the app's answer must come back unchanged.

Usage: agents_snippets_test.py PAGE VT
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import tomllib

INITIALIZE = (b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":'
              b'"2025-06-18","capabilities":{},"clientInfo":{"name":"host","version":"1"}}}\n')
ANSWER = b'{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}}\n'

failures = []


def fail(where, what):
    failures.append(f"{where}: {what}")


def blocks(page):
    """The page's fenced blocks as (language, text, line number)."""
    for match in re.finditer(r"^```(\w+)\n(.*?)^```$", page, re.M | re.S):
        yield match.group(1), match.group(2), page.count("\n", 0, match.start()) + 1


def servers(language, config):
    """The servers a config names, as (form, name, server)."""
    if language == "toml":
        for name, server in config.get("mcp_servers", {}).items():
            yield "mcp_servers", name, server
        return
    for form in ("mcpServers", "servers"):
        for name, server in config.get(form, {}).items():
            yield form, name, server


class App:
    """A stand-in app on a Unix socket: takes one connection, reads up to the agent's
    initialize line, answers it, and reads on until vt hangs up."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.listener.settimeout(20)
        self.received = b""
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(20)
            while INITIALIZE not in self.received:
                chunk = connection.recv(65536)
                if not chunk:
                    return
                self.received += chunk
            connection.sendall(ANSWER)
            connection.shutdown(socket.SHUT_WR)
            while chunk := connection.recv(65536):
                self.received += chunk

    def close(self):
        self.thread.join(30)
        self.listener.close()


def drive(where, server, vt):
    env = server.get("env", {})
    with tempfile.TemporaryDirectory() as work:
        sock = os.path.join(work, "app.sock")
        # The snippet's own path to the app's socket, pointed at the stand-in.
        if "VT_MCP_SOCK" in env:
            env = dict(env, VT_MCP_SOCK=sock)
        elif "XDG_DATA_HOME" in env:
            os.makedirs(os.path.join(work, "Vantorel"))
            sock = os.path.join(work, "Vantorel", "mcp.sock")
            env = dict(env, XDG_DATA_HOME=work)
        else:
            fail(where, "its env names no socket: a host's reduced environment reaches no app")
            return
        app = App(sock)
        try:
            run = subprocess.run([vt, *server.get("args", [])], input=INITIALIZE,
                                 capture_output=True, env=env, timeout=30)
        except subprocess.TimeoutExpired:
            fail(where, "vt did not end")
            return
        finally:
            app.close()
        if run.returncode != 0:
            fail(where, f"vt ended with status {run.returncode}: {run.stderr!r}")
        if run.stdout != ANSWER:
            fail(where, f"the agent got {run.stdout!r}")
        if run.stderr:
            fail(where, f"vt said {run.stderr!r}")
        announcement = b""
        if "VT_CLIENT" in env:
            announcement = json.dumps(
                {"jsonrpc": "2.0", "method": "vantorel/client",
                 "params": {"name": env["VT_CLIENT"], "phone": env.get("VT_PHONE", "")}},
                separators=(",", ":"), ensure_ascii=False).encode() + b"\n"
        if app.received != announcement + INITIALIZE:
            fail(where, f"the app got {app.received!r}")


def main():
    page_path, vt = sys.argv[1], sys.argv[2]
    with open(page_path, encoding="utf-8") as page_file:
        page = page_file.read()
    count = 0
    for language, text, line in blocks(page):
        if language not in ("json", "toml"):
            continue
        where = f"{os.path.basename(page_path)}:{line}"
        try:
            config = tomllib.loads(text) if language == "toml" else json.loads(text)
        except (ValueError, tomllib.TOMLDecodeError) as error:
            fail(where, f"not {language}: {error}")
            continue
        named = list(servers(language, config))
        if not named:
            fail(where, "names no server")
        for form, name, server in named:
            count += 1
            here = f"{where} {form}.{name}"
            command = server.get("command", "")
            if not os.path.isabs(command) or os.path.basename(command) != "vt":
                fail(here, f"the command {command!r} is not vt by its absolute path")
            if server.get("args", []) != []:
                fail(here, "arguments would put vt in command mode")
            if form == "servers" and server.get("type") != "stdio":
                fail(here, "a server of the servers form needs \"type\": \"stdio\"")
            drive(here, server, vt)
    forms = {language for language, _, _ in blocks(page)}
    for needed in ("json", "toml"):
        if needed not in forms:
            fail(page_path, f"no {needed} snippet")
    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print(f"{count} host snippets parsed and run")


main()
