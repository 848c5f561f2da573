"""lockwren-cli's manual page and its completion for bash, zsh and fish, held
to the built program's own --help: every command and option it lists is
documented and offered, and nothing is documented or offered that it lacks;
an option's value is offered where --help lists its words or takes "-".

    test_cli_docs.py LOCKWREN_CLI MAN_DIR COMPLETIONS_DIR

MAN_DIR is the build's man/man1/. The completions are loaded into the real
shells and asked, as a user's Tab would ask them.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

CLI, MAN_DIR, COMPLETIONS = (os.path.abspath(a) for a in sys.argv[1:4])
OPTION = re.compile(r"--[a-z][a-z-]*")
# Files the shells are to offer where a file is asked for; the prefix "a"
# picks the first two, one with a space in its name.
FILES = ["alpha.csv", "alpha notes.json", "bitwarden.json"]
FILE_PREFIX = "a"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def help_text(*words):
    r = subprocess.run([CLI, *words, "--help"], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"lockwren-cli {' '.join(words)} --help: status {r.returncode}")
    return r.stdout


class Help:
    """What `lockwren-cli --help` and each `lockwren-cli COMMAND --help` say
    the program has."""

    def __init__(self):
        overview = help_text()
        listed = overview.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
        self.commands = [line.split()[0] for line in listed.splitlines()]
        check(self.commands, "no commands in lockwren-cli --help")
        # The options taken anywhere: those the overview names.
        self.global_options = set(OPTION.findall(overview))
        check("--vault" in self.global_options and "--help" in self.global_options,
              f"the overview names {self.global_options}")
        self.options = {}
        # Per command, the options whose value is one of a list of words
        # ("--field NAME" with "NAME is one of ...") or "-" (standard input).
        self.option_values = {}
        # Per command, what each argument place takes: ("choice", [words]),
        # ("file", None) or ("text", None).
        self.places = {}
        for command in self.commands:
            text = help_text(command)
            options = set()
            for section in text.split("\n\n"):
                if section.startswith("Options:\n"):
                    options |= {line.split()[0] for line in section.splitlines()[1:]}
            self.options[command] = options
            self.option_values[command] = self._option_values(text)
            self.places[command] = self._places(command, text)

    @staticmethod
    def _places(command, text):
        usage = text.splitlines()[0]
        synopsis = usage.split(f"] {command}", 1)[1]
        # Options and their values are not argument places.
        synopsis = re.sub(r"\[?--[a-z-]+( \[?[A-Z]+\]?| -)?\]?", " ", synopsis)
        choices = {}
        for name, block in re.findall(r"^([A-Z]+) is one of:\n((?:  \S.*\n)+)", text, re.M):
            choices[name] = [line.split()[0] for line in block.splitlines()]
        places = []
        for word in synopsis.split():
            word = word.strip("[]")
            alternatives = word.split("|")  # csv|json, FILE|-
            if word == "OPTIONS":
                continue
            if word in choices:
                places.append(("choice", choices[word]))
            elif word.islower():
                places.append(("choice", alternatives))
            elif "FILE" in alternatives:
                places.append(("file", None))
            else:
                places.append(("text", None))
        return places

    @staticmethod
    def _option_values(text):
        flat = " ".join(text.split())
        values = {}
        for option, value in re.findall(r"^  (--[a-z-]+) (-|[A-Z]+)(?=\s)", text, re.M):
            if value == "-":
                values[option] = ["-"]
                continue
            listed = re.search(rf"\b{value} is one of ((?:[a-z]+, )*[a-z]+)", flat)
            if listed:
                values[option] = listed.group(1).split(", ")
        return values

    def all_options(self):
        return set().union(self.global_options, *self.options.values())


# --- The manual page ---------------------------------------------------------

def man_sections(path):
    """The page's text by section and, under COMMANDS, by command: the roff
    of scdoc with its fonts and escapes taken out."""
    with open(path, encoding="utf-8") as f:
        roff = f.read()
    text = re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace("\\&", "")
    text = text.replace("\\e", "\\")
    sections, commands = {}, {}
    section, command = None, None
    for line in text.splitlines():
        if line.startswith(".SH "):
            section, command = line[4:].strip('"'), None
            sections[section] = []
        elif line.startswith(".SS ") and section == "COMMANDS":
            command = line[4:].strip('"')
            commands[command] = []
        elif section is not None:
            (commands[command] if command else sections[section]).append(line)
    return sections, commands


def terms(lines):
    """The first words of the block's definition list items, each the line
    before an indented paragraph: the options and formats it describes."""
    return [line.split()[0].rstrip(",") for line, after in zip(lines, lines[1:])
            if after.startswith(".RS") and not line.startswith(".")]


def test_manual_page_documents_what_help_lists(h, _):
    page = os.path.join(MAN_DIR, "lockwren-cli.1")
    sections, commands = man_sections(page)
    wrong = []
    if set(commands) != set(h.commands):
        wrong.append(f"commands: not documented {sorted(set(h.commands) - set(commands))}, "
                     f"documented but not in --help {sorted(set(commands) - set(h.commands))}")
    for command, lines in commands.items():
        if command not in h.options:
            continue
        block = "\n".join(lines)
        named = set(OPTION.findall(block))
        if h.options[command] - named:
            wrong.append(f"{command}: not documented {sorted(h.options[command] - named)}")
        if named - h.options[command] - h.global_options:
            wrong.append(f"{command}: documented, but not an option of it "
                         f"{sorted(named - h.options[command] - h.global_options)}")
        choices = {w for kind, words in h.places[command] if kind == "choice" for w in words}
        for word in sorted(choices):
            if not re.search(rf"(^|\W){re.escape(word)}(\W|$)", block, re.M):
                wrong.append(f"{command}: {word} is not documented")
        formats = {t for t in terms(lines) if not t.startswith("-")}
        if formats - choices:
            wrong.append(f"{command}: documented, but not taken {sorted(formats - choices)}")
    in_options = set(OPTION.findall("\n".join(sections["OPTIONS"])))
    if h.global_options - in_options:
        wrong.append(f"OPTIONS lacks {sorted(h.global_options - in_options)}")
    everywhere = set(OPTION.findall("\n".join(l for s in sections.values() for l in s)))
    if everywhere - h.all_options():
        wrong.append(f"documented, but the program has no {sorted(everywhere - h.all_options())}")
    check(not wrong, "lockwren-cli.1:\n  " + "\n  ".join(wrong))


def test_manual_pages_render_without_warnings(h, _):
    for name in ("lockwren.1", "lockwren-cli.1"):
        r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", os.path.join(MAN_DIR, name)],
                           capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, MANWIDTH="80"))
        check(r.returncode == 0 and r.stderr == "", f"man {name}: {r.returncode} {r.stderr}")
        check("SEE ALSO" in r.stdout, f"man {name} shows no SEE ALSO")


# --- The completions ---------------------------------------------------------

# Sourced inside a function, as bash-completion's loader does.
BASH_DRIVER = r"""
load() { source "$1"; }
load "$1"
shift
COMP_WORDS=(lockwren-cli "$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_lockwren_cli
printf '%s\n' "${COMPREPLY[@]}"
"""

# An interactive zsh on a pseudo-terminal, its compadd wrapped to print every
# match; each read waits for a marker the shell prints. compinit's dump, made
# by the first run, spares the later ones its scan of every function.
ZSH_DRIVER = r"""
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='' PROMPT_EOL_MARK=''; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -C -d ${(q)3}"
zpty -w z 'compadd() { local -a found; builtin compadd -O found "$@"; print -lr -- "<m>"${^found} }'
zpty -w z 'comptest() { zle complete-word; print "<end>" }; zle -N comptest; bindkey "^T" comptest'
zpty -w z "print '<'ready'>'"
zpty -r z out '*<ready>*'
zpty -w -n z "$2"$'\x14'
zpty -r z out '*<end>*'
print -r -- "$out" | grep -a -o '<m>[^[:cntrl:]]*'
zpty -d z
"""


def complete(shell, words, cwd):
    """What SHELL offers for the last of WORDS, typed after lockwren-cli."""
    line = " ".join(["lockwren-cli"] + [shlex.quote(w) if w else "" for w in words])
    if shell == "bash":
        cmd = ["bash", "--norc", "-c", BASH_DRIVER, "bash",
               os.path.join(COMPLETIONS, "lockwren-cli.bash"), *words]
    elif shell == "zsh":
        cmd = ["zsh", "-f", "-c", ZSH_DRIVER, "zsh", COMPLETIONS, line,
               os.path.join(cwd, ".zcompdump")]
    else:
        cmd = ["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
               os.path.join(COMPLETIONS, "lockwren-cli.fish"), line]
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=cwd, timeout=60)
    check(r.returncode == 0, f"{shell} on {line!r}: {r.returncode} {r.stderr}")
    offered = set()
    for out in r.stdout.splitlines():
        if shell == "zsh":
            out = out[len("<m>"):].replace("\\", "")
        elif shell == "fish":
            out = out.split("\t")[0]
        if out:
            offered.add(out)
    return offered


def cases(h):
    """(words typed, what is to be offered) for each question a Tab asks,
    all derived from --help. Free text (an entry, a search, a length) gets
    nothing: above all no entry titles, which would need the master password."""
    files = {f for f in FILES if f.startswith(FILE_PREFIX)}
    table = [
        ([""], set(h.commands)),
        (["e"], {c for c in h.commands if c.startswith("e")}),
        (["--vault", FILE_PREFIX], files),
    ]
    for command in h.commands:
        table.append(([command, "--"], h.options[command] | h.global_options))
        typed = [command]
        for kind, words in h.places[command]:
            if kind == "choice":
                table.append((typed + [""], set(words)))
            elif kind == "file":
                table.append((typed + [FILE_PREFIX], files))
            else:
                table.append((typed + [""], set()))
            typed = typed + [words[0] if words else "x"]
    for command in h.commands:
        if "--password" in h.options[command] and command in ("add", "edit"):
            table.append(([command, "--password", ""], {"-"}))
        # The value of such an option, after the command's arguments.
        typed = [command] + [words[0] if words else "x" for _, words in h.places[command]]
        for option, words in h.option_values[command].items():
            table.append((typed + [option, ""], set(words)))
    return table


def check_shell(shell, h, d):
    for name in FILES:
        open(os.path.join(d, name), "w").close()
    wrong = []
    for words, expected in cases(h):
        offered = complete(shell, words, d)
        if offered != expected:
            wrong.append(f"{words}: missing {sorted(expected - offered)}, "
                         f"extra {sorted(offered - expected)}")
    check(not wrong, f"{shell}:\n  " + "\n  ".join(wrong))


def test_bash_completion_offers_what_help_lists(h, d):
    check_shell("bash", h, d)


def test_zsh_completion_offers_what_help_lists(h, d):
    check_shell("zsh", h, d)


def test_fish_completion_offers_what_help_lists(h, d):
    check_shell("fish", h, d)


def test_bash_completion_after_vault_given_with_equals_sign(h, d):
    # Readline hands "--vault=a" over as three words.
    for name in FILES:
        open(os.path.join(d, name), "w").close()
    offered = complete("bash", ["--vault", "=", FILE_PREFIX], d)
    check(offered == {f for f in FILES if f.startswith(FILE_PREFIX)}, f"offered {offered}")
    offered = complete("bash", ["--vault", "=", "x.lkwr", ""], d)
    check(offered == set(h.commands), f"after --vault=PATH: missing "
          f"{sorted(set(h.commands) - offered)}, extra {sorted(offered - set(h.commands))}")


def main():
    h = Help()
    tests = [v for k, v in sorted(globals().items()) if k.startswith("test_")]
    failed = 0
    for t in tests:
        with tempfile.TemporaryDirectory(prefix="lockwren-docs-") as d:
            try:
                t(h, d)
                print(f"PASS {t.__name__}")
            except Exception as e:  # report every test, then fail
                failed += 1
                print(f"FAIL {t.__name__}: {e}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
