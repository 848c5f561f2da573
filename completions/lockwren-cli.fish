# fish completion for lockwren-cli: commands, their options, the import and
# export formats, and file names where a file is asked for. Entry titles are
# never offered: listing them would need the master password.
#
# Enable with `source /path/to/Lockwren/completions/lockwren-cli.fish` (in
# ~/.config/fish/config.fish to keep it), or copy the file into
# ~/.config/fish/completions/.

# What the program has, as `lockwren-cli --help` and `lockwren-cli COMMAND
# --help` list it; tests/cli/test_cli_docs.py holds this file to them.
set -l commands ls show add edit rm generate init passwd import export totp
set -l import_formats csv keepassxc-csv bitwarden-json bitwarden-csv chrome-csv firefox-csv
set -l export_formats csv json
set -l show_fields id title username password url notes created modified otp

# The words of the command line before the cursor, without the program's
# name, the options and their values: the command and its arguments. Which
# options take a value depends on the command (show's --password takes none).
function __lockwren_cli_arguments
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    set -l command
    for word in $words
        if test $skip = 1
            set skip 0
        else if test "$word" = --vault
            set skip 1
        else if contains -- $command add edit; and contains -- $word --title --username --url --notes --password --otp
            set skip 1
        else if test "$command" = show; and test "$word" = --field
            set skip 1
        else if string match -q -- '-*' $word
            continue
        else
            test -z "$command"; and set command $word
            echo $word
        end
    end
end

# True when the command is one of those given and, with a number first, when
# that many of its arguments are typed already.
function __lockwren_cli_at
    set -l arguments (__lockwren_cli_arguments)
    set -l count -1
    if string match -qr '^[0-9]+$' -- $argv[1]
        set count $argv[1]
        set -e argv[1]
    end
    test (count $arguments) -ge 1; or return 1
    contains -- $arguments[1] $argv; or return 1
    test $count = -1; or test (math (count $arguments) - 1) = $count
end

complete -c lockwren-cli -f
complete -c lockwren-cli -l vault -r -F -d 'the vault file to use instead of the one beside the program'
complete -c lockwren-cli -s h -l help -d 'describe the program or the command'

complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a ls -d 'list the entries, or those the search finds for QUERY'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a show -d "show one entry's fields"
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a add -d 'add an entry'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a edit -d 'change fields of an entry'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a rm -d 'delete an entry'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a generate -d 'print a new random password'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a init -d 'create a new, empty vault'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a passwd -d 'change the master password'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a import -d "add the entries of another manager's export"
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a export -d 'write the entries to a file, unencrypted'
complete -c lockwren-cli -n "not __fish_seen_subcommand_from $commands" -a totp -d "print an entry's current TOTP code"

# Each command's options.
complete -c lockwren-cli -n '__lockwren_cli_at ls show' -l json -d 'write one JSON document'
complete -c lockwren-cli -n '__lockwren_cli_at show' -l password -d 'show the password too'
complete -c lockwren-cli -n '__lockwren_cli_at show' -l otp -d "show the TOTP secret's otpauth URI too"
complete -c lockwren-cli -n '__lockwren_cli_at show' -l field -x -a "$show_fields" -d 'print only this field, exactly'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l title -x -d 'the title'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l username -x -d 'the username'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l url -x -d 'the URL'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l notes -x -d 'the notes, or - to read them from standard input'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l password -x -a - -d 'read the password from standard input'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l generate -d 'a new password from the generator, N characters long'
complete -c lockwren-cli -n '__lockwren_cli_at add edit' -l otp -x -a - -d 'read a TOTP secret from standard input'
complete -c lockwren-cli -n '__lockwren_cli_at edit' -l no-otp -d "remove the entry's TOTP secret"
complete -c lockwren-cli -n '__lockwren_cli_at rm' -l yes -d 'delete without asking'
complete -c lockwren-cli -n '__lockwren_cli_at export' -l yes -d 'write without asking'

# The formats, then the file.
complete -c lockwren-cli -n '__lockwren_cli_at 0 import' -a "$import_formats"
complete -c lockwren-cli -n '__lockwren_cli_at 1 import' -F
complete -c lockwren-cli -n '__lockwren_cli_at 0 export' -a "$export_formats"
complete -c lockwren-cli -n '__lockwren_cli_at 1 export' -F
