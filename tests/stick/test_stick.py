"""The vault on a USB stick's file systems: FAT through fusefat and exFAT
through exfat-fuse, both FUSE, as the stick is met where no kernel driver
mounts it. Neither keeps Unix permission bits (fusefat refuses fchmod with
ENOSYS). Every command that writes runs there, and the file is checked after
each: create, adds one after another, two processes adding at once, an edit,
a delete, an import, an export and a change of the master password.

    test_stick.py LOCKWREN_CLI VAULT_TOOL

Prints "SKIPPED: ..." and exits 0 where FUSE cannot be used (not root, no
/dev/fuse, the drivers missing); never claims a pass it did not run.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

CLI, VAULT_TOOL = sys.argv[1], sys.argv[2]
MASTER = "stick master pw"
NEW = "new stick master"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def cli(*args, stdin=""):
    r = subprocess.run([CLI, *args], input=stdin.encode(), capture_output=True, timeout=300)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def ok(*args, stdin=""):
    status, out, err = cli(*args, stdin=stdin)
    check(status == 0, f"lockwren-cli {' '.join(args)}: status {status}: {err}")
    return out, err


def titles(vault, password=MASTER):
    r = subprocess.run([VAULT_TOOL, "dump", vault], input=(password + "\n").encode(),
                       capture_output=True)
    check(r.returncode == 0, f"the vault does not open: {r.stderr.decode()}")
    return sorted(e["title"] for e in json.loads(r.stdout)["entries"])


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n != "vault.lkwr" and not n.endswith(".csv"))


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(0)


class Mount:
    """Mounts a new image of `kind` at a folder of its own; unmounts on exit."""

    def __init__(self, kind, scratch):
        self.kind, self.loop = kind, None
        self.image = os.path.join(scratch, f"{kind}.img")
        self.folder = os.path.join(scratch, f"m-{kind}")
        os.mkdir(self.folder)
        with open(self.image, "wb") as f:
            f.truncate(64 << 20)

    def __enter__(self):
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE, "check": True}
        if self.kind == "fat":
            subprocess.run(["mkfs.vfat", self.image], **quiet)
            subprocess.run(["fusefat", "-o", "rw+", self.image, self.folder], **quiet)
        else:
            subprocess.run(["mkfs.exfat", self.image], **quiet)
            self.loop = subprocess.run(["losetup", "-f", "--show", self.image], check=True,
                                       capture_output=True, text=True).stdout.strip()
            subprocess.run(["mount.exfat-fuse", self.loop, self.folder], **quiet)
        check(os.path.ismount(self.folder), f"{self.kind} is not mounted")
        return self.folder

    def __exit__(self, *exc):
        subprocess.run(["fusermount", "-u", self.folder], stderr=subprocess.DEVNULL)
        if os.path.ismount(self.folder):
            subprocess.run(["umount", "-l", self.folder], stderr=subprocess.DEVNULL)
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], stderr=subprocess.DEVNULL)


def journey(folder):
    vault = os.path.join(folder, "vault.lkwr")
    v = ["--vault", vault]

    ok(*v, "init", stdin=f"{MASTER}\n{MASTER}\n")
    check(titles(vault) == [], "a new vault is not empty")
    check(leftovers(folder) == [], f"create left {leftovers(folder)}")

    expected = []
    for i in range(1, 6):
        ok(*v, "add", "--title", f"Seq{i}", stdin=MASTER + "\n")
        expected.append(f"Seq{i}")
        check(titles(vault) == sorted(expected), f"after add Seq{i}: {titles(vault)}")
    check(leftovers(folder) == [], f"adds left {leftovers(folder)}")

    # Two processes at once, three times over: the folder lock (kept by the
    # kernel even on FUSE) or the merge keeps both adds.
    for round_ in range(3):
        names = [f"Par{round_}a", f"Par{round_}b"]
        procs = [subprocess.Popen([CLI, *v, "add", "--title", n], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for n in names]
        for p in procs:
            _, err = p.communicate(MASTER.encode() + b"\n", timeout=300)
            check(p.returncode == 0, f"a concurrent add failed: {err.decode()}")
        expected += names
        check(titles(vault) == sorted(expected), f"concurrent adds: {titles(vault)}")

    ok(*v, "edit", "Seq1", "--title", "Seq1 edited", stdin=MASTER + "\n")
    expected[expected.index("Seq1")] = "Seq1 edited"
    check(titles(vault) == sorted(expected), f"after edit: {titles(vault)}")

    ok(*v, "rm", "Seq2", "--yes", stdin=MASTER + "\n")
    expected.remove("Seq2")
    check(titles(vault) == sorted(expected), f"after rm: {titles(vault)}")

    source = os.path.join(folder, "in.csv")
    with open(source, "w", newline="") as f:
        f.write("title,username,password,url,notes\r\nImported,bob,pw,https://example.org,\r\n")
    ok(*v, "import", "csv", source, stdin=MASTER + "\n")
    expected.append("Imported")
    check(titles(vault) == sorted(expected), f"after import: {titles(vault)}")

    out = os.path.join(folder, "out.csv")
    ok(*v, "export", "csv", out, "--yes", stdin=MASTER + "\n")
    with open(out, encoding="utf-8") as f:
        exported = f.read()
    for t in expected:
        check(t in exported, f"the export lacks {t}")

    ok(*v, "passwd", stdin=f"{MASTER}\n{NEW}\n{NEW}\n")
    check(titles(vault, NEW) == sorted(expected), "the new password does not open the vault")
    status, _, err = cli(*v, "ls", stdin=MASTER + "\n")
    check((status, err) == (1, "Incorrect password.\n"), f"the old password: {status} {err!r}")
    check(leftovers(folder) == [], f"the journey left {leftovers(folder)}")
    return oct(os.stat(vault).st_mode & 0o7777)


def main():
    if os.geteuid() != 0:
        skip("mounting FUSE file systems needs root here")
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse")
    for tool in ("fusefat", "mount.exfat-fuse", "mkfs.vfat", "mkfs.exfat", "losetup"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    with tempfile.TemporaryDirectory() as scratch:
        for kind in ("fat", "exfat"):
            try:
                with Mount(kind, scratch) as folder:
                    mode = journey(folder)
                    print(f"{kind}: every command saved; the vault shows mode {mode}")
            except subprocess.CalledProcessError as e:
                # The machine cannot mount it (no loop device, FUSE refused).
                skip(f"cannot mount {kind}: {e.stderr.decode().strip() if e.stderr else e}")


if __name__ == "__main__":
    main()
