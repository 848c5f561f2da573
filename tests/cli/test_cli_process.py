"""lockwren-cli as a user and a script meet it: the built program, the
default key-derivation costs, a real terminal for the password prompt.

    test_cli_process.py LOCKWREN_CLI VAULT_TOOL
"""

import base64
import hashlib
import hmac
import json
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

CLI, VAULT_TOOL = sys.argv[1], sys.argv[2]
MASTER = "old master pw"
NEW = "new master pw"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make_vault(path, password, entries_json='{"version": 1, "entries": []}'):
    subprocess.run([VAULT_TOOL, "make", path], input=(password + "\n" + entries_json).encode(),
                   check=True)


def cli(*args, stdin="", exe=CLI):
    r = subprocess.run([exe, *args], input=stdin.encode(), capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def costs(path):
    with open(path, "rb") as f:
        header = f.read(18)
    return struct.unpack("<II", header[9:17]) + (header[17],)


def test_passwd_then_only_the_new_password_opens(d):
    vault = os.path.join(d, "vault.lkwr")
    make_vault(vault, MASTER, '{"version": 1, "entries": [{"id": "1", "title": "Bank", '
               '"username": "alice", "password": "pw", "url": "", "notes": ""}]}')
    check(costs(vault) == (8, 1, 1), "the fixture vault has cheap costs")
    status, out, err = cli("--vault", vault, "passwd", stdin=f"{MASTER}\n{NEW}\n{NEW}\n")
    check(status == 0, f"passwd failed: {err}")
    check(costs(vault) == (65536, 3, 4), f"passwd saved with costs {costs(vault)}")
    status, out, err = cli("--vault", vault, "ls", stdin=NEW + "\n")
    check((status, out) == (0, "Bank\talice\t\n"), f"new password: {status} {out!r} {err!r}")
    status, out, err = cli("--vault", vault, "ls", stdin=MASTER + "\n")
    check((status, out, err) == (1, "", "Incorrect password.\n"),
          f"old password: {status} {out!r} {err!r}")
    # The window's own tool reads it with the new password too.
    r = subprocess.run([VAULT_TOOL, "dump", vault], input=(NEW + "\n").encode(),
                       capture_output=True)
    check(r.returncode == 0 and b'"Bank"' in r.stdout, "the vault does not open after passwd")


def test_failures_and_usage_exit_codes(d):
    vault = os.path.join(d, "vault.lkwr")
    make_vault(vault, MASTER)
    short = os.path.join(d, "short.lkwr")
    with open(short, "wb") as f:
        f.write(b"\0" * 10)
    missing = os.path.join(d, "missing.lkwr")
    cases = [
        (["--vault", vault, "ls"], "wrong\n", 1, "Incorrect password.\n"),
        (["--vault", vault, "ls"], "", 1, "No master password was given on standard input.\n"),
        (["--vault", short, "ls"], MASTER + "\n", 1,
         "Vault file problem: File too short to be a valid vault.\n"),
        (["--vault", missing, "ls"], MASTER + "\n", 1,
         f"Could not read vault file: [Errno 2] No such file or directory: '{missing}'\n"),
        (["--vault", vault, "nope"], "", 2,
         "lockwren-cli: unknown command 'nope'\nTry 'lockwren-cli --help'.\n"),
    ]
    for args, stdin, want_status, want_err in cases:
        status, out, err = cli(*args, stdin=stdin)
        check((status, err) == (want_status, want_err), f"{args}: {status} {err!r}")
    # CRLF from a script written on another system is one line too.
    status, _, err = cli("--vault", vault, "ls", stdin=MASTER + "\r\n")
    check(status == 0, f"CRLF line: {err}")


def test_vault_beside_the_program(d):
    exe = os.path.join(d, "lockwren-cli")
    shutil.copy(CLI, exe)
    make_vault(os.path.join(d, "vault.lkwr"), MASTER)
    status, out, err = cli("add", "--title", "Here", stdin=MASTER + "\n", exe=exe)
    check(status == 0, f"add beside the program: {err}")
    status, out, err = cli("ls", stdin=MASTER + "\n", exe=exe)
    check(out == "Here\t\t\n", f"ls beside the program: {out!r}")


def read_until(fd, text, timeout=60):
    seen = b""
    deadline = time.monotonic() + timeout
    while text.encode() not in seen:
        left = deadline - time.monotonic()
        check(left > 0, f"no {text!r} on the terminal, only {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen


def test_terminal_prompt_has_no_echo_and_the_process_is_hardened(d):
    vault = os.path.join(d, "vault.lkwr")
    make_vault(vault, MASTER, '{"version": 1, "entries": [{"id": "1", "title": "T", '
               '"username": "u", "password": "p", "url": "", "notes": ""}]}')
    master, slave = pty.openpty()
    p = subprocess.Popen([CLI, "--vault", vault, "ls"], stdin=slave, stdout=subprocess.PIPE,
                         stderr=slave, close_fds=True)
    try:
        read_until(master, "Master password: ")
        with open(f"/proc/{p.pid}/limits") as f:
            core = [l for l in f if l.startswith("Max core file size")][0].split()
        check(core[4:6] == ["0", "0"], f"core files allowed: {core}")
        # The prompt is up, so echo is off by now.
        check(not termios.tcgetattr(slave)[3] & termios.ECHO, "echo is on at the prompt")
        os.write(master, (MASTER + "\n").encode())
        out, _ = p.communicate(timeout=120)
        rest = b""
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            rest += chunk
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    check(p.returncode == 0, f"ls from a terminal failed: {rest!r}")
    check(out == b"T\tu\t\n", f"ls output {out!r}")
    check(MASTER.encode() not in rest, f"the password was echoed: {rest!r}")
    check(termios.tcgetattr(slave)[3] & termios.ECHO, "echo was not switched back on")
    os.close(master)
    os.close(slave)


def test_a_save_waits_for_a_folder_another_program_holds(d):
    # `flock DIR command` holds the folder; the add says that it waits, and
    # saves as soon as the folder is let go.
    import fcntl
    vault = os.path.join(d, "vault.lkwr")
    make_vault(vault, MASTER)
    ready = []
    folder = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(folder, fcntl.LOCK_EX)
    p = subprocess.Popen([CLI, "--vault", vault, "add", "--title", "Waited"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(MASTER.encode() + b"\n")
    p.stdin.close()
    try:
        # A program that waits without a word would block the read for ever.
        ready, _, _ = select.select([p.stderr], [], [], 60)
        check(ready, "the add said nothing in a minute of waiting")
        line = p.stderr.readline().decode()
        check(line == f"Waiting for another program to release the folder '{d}'...\n",
              f"the add did not say that it waits: {line!r}")
        check(p.poll() is None, "the add ended while the folder was held")
    finally:
        os.close(folder)
        if p.poll() is None and not ready:
            p.kill()
    rest = p.stderr.read().decode()
    check(p.wait(timeout=120) == 0, f"the add failed after the wait: {rest!r}")
    status, out, err = cli("--vault", vault, "ls", stdin=MASTER + "\n")
    check(out == "Waited\t\t\n", f"the waited add is not in the vault: {out!r} {err!r}")


def python_totp(secret_b32, when, digits=6, period=30, digest=hashlib.sha1):
    """RFC 6238 written out here, independently of the program's own."""
    key = base64.b32decode(secret_b32 + "=" * (-len(secret_b32) % 8))
    mac = hmac.new(key, struct.pack(">Q", int(when) // period), digest).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % 10 ** digits).zfill(digits)


def test_secrets_travel_only_through_pipes(d):
    """Every secret in and out through standard input and output, exactly."""
    vault = os.path.join(d, "vault.lkwr")
    make_vault(vault, MASTER)
    secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
    notes = "recovery codes:\n  1111-2222\n  3333-4444 \u00e9"
    status, out, err = cli("--vault", vault, "add", "--title", "Bank", "--password", "-",
                           "--otp", "-", "--notes", "-",
                           stdin=f"{MASTER}\np\tw \n{secret}\n{notes}\n")
    check(status == 0, f"add: {err}")
    cases = [
        # words, what standard output must be exactly (None: checked below)
        (["show", "Bank", "--field", "password"], "p\tw "),
        (["show", "Bank", "--field", "notes"], notes),
        (["show", "Bank", "--field", "otp"],
         f"otpauth://totp/Bank?secret={secret}&algorithm=SHA1&digits=6&period=30"),
        (["export", "csv", "-", "--yes"], None),
        (["ls", "--json"], None),
        (["totp", "Bank"], None),
    ]
    got = {}
    for words, want in cases:
        before = time.time()
        status, out, err = cli("--vault", vault, *words, stdin=MASTER + "\n")
        after = time.time()
        check(status == 0, f"{words}: {status} {err!r}")
        check(want is None or out == want, f"{words}: {out!r}")
        got[words[0]] = (out, err, before, after)
    out, err, _, _ = got["export"]
    check(out.startswith("title,username,password,url,notes,otp\r\nBank,,\"p\tw \","),
          f"export to standard output: {out!r}")
    check(err == "Exported 1 entry to the standard output.\n", f"export report: {err!r}")
    check(not os.path.exists("-") and not os.path.exists(os.path.join(d, "-")),
          "export wrote a file named '-'")
    out, _, _, _ = got["ls"]
    check(json.loads(out)[0]["has_otp"] is True, f"ls --json: {out!r}")
    out, _, before, after = got["totp"]
    codes = {python_totp(secret, t) for t in range(int(before), int(after) + 1)}
    check(out.rstrip("\n") in codes, f"totp printed {out!r}, Python's RFC 6238 gives {codes}")


def main():
    tests = [v for k, v in sorted(globals().items()) if k.startswith("test_")]
    failed = 0
    for t in tests:
        with tempfile.TemporaryDirectory(prefix="lockwren-cli-") as d:
            try:
                t(d)
                print(f"PASS {t.__name__}")
            except Exception as e:  # report every test, then fail
                failed += 1
                print(f"FAIL {t.__name__}: {e}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
