# bash completion for lockwren-cli: commands, their options, the import and
# export formats, and file names where a file is asked for. Entry titles are
# never offered: listing them would need the master password.
#
# Enable with `source /path/to/Lockwren/completions/lockwren-cli.bash` (in
# ~/.bashrc to keep it); it answers for ./lockwren-cli too.

# What the program has, as `lockwren-cli --help` and `lockwren-cli COMMAND
# --help` list it; tests/cli/test_cli_docs.py holds this file to them.
# Global (-g), since bash-completion's loader sources this file inside a function.
_lockwren_cli_commands="ls show add edit rm generate init passwd import export totp"
_lockwren_cli_global_options="--vault --help"
declare -gA _lockwren_cli_options=(
    [ls]="--json"
    [show]="--password --otp --field --json"
    [add]="--title --username --url --notes --password --generate --otp"
    [edit]="--title --username --url --notes --password --generate --otp --no-otp"
    [rm]="--yes"
    [generate]=""
    [init]=""
    [passwd]=""
    [import]=""
    [export]="--yes"
    [totp]=""
)
# The arguments of a command, one word a place: a list of choices, "FILE"
# for a file name, or nothing (an entry, a query, a length: free text).
declare -gA _lockwren_cli_arguments=(
    [import]="csv,keepassxc-csv,bitwarden-json,bitwarden-csv,chrome-csv,firefox-csv FILE"
    [export]="csv,json FILE"
)
# Options whose value follows them, by command ("*" for any): "FILE" where
# that value is a file name, a list of choices, or nothing (free text). The
# same name may be a plain switch elsewhere: show's --password and --otp.
declare -gA _lockwren_cli_option_values=(
    ["* --vault"]=FILE
    ["show --field"]="id,title,username,password,url,notes,created,modified,otp"
    ["add --title"]="" ["edit --title"]=""
    ["add --username"]="" ["edit --username"]=""
    ["add --url"]="" ["edit --url"]=""
    ["add --notes"]="" ["edit --notes"]=""
    ["add --password"]="-" ["edit --password"]="-"
    ["add --otp"]="-" ["edit --otp"]="-"
)

# Sets REPLY to what OPTION of COMMAND takes; fails if it takes no value.
_lockwren_cli_option_value() {
    local key
    for key in "$1 $2" "* $2"; do
        if [ "${_lockwren_cli_option_values[$key]+set}" ]; then
            REPLY=${_lockwren_cli_option_values[$key]}
            return 0
        fi
    done
    return 1
}

_lockwren_cli_files() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$1"))
}

_lockwren_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local i word command="" option="" nargs=0 options_end="" REPLY
    COMPREPLY=()

    # "--vault=PATH" arrives as three words: --vault, =, PATH.
    if [ "$cur" = "=" ]; then
        option=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif [ "$COMP_CWORD" -ge 2 ] && [ "${COMP_WORDS[COMP_CWORD - 1]}" = "=" ]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The command, the option whose value is being typed, and how many
    # arguments precede the word under the cursor.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ -z "$options_end" ] && [ "${COMP_WORDS[i + 1]}" = "=" ]; then
            ((i += 2))
            continue
        fi
        if [ -z "$options_end" ] && [ "$word" = "--" ]; then
            options_end=1
        elif [ -z "$options_end" ] && [[ $word == -* ]]; then
            if _lockwren_cli_option_value "$command" "$word"; then
                if [ $((i + 1)) -eq "$COMP_CWORD" ]; then
                    option=$word
                else
                    ((i++))
                fi
            fi
        elif [ -z "$command" ]; then
            command=$word
        else
            ((nargs++))
        fi
    done

    if [ -n "$option" ] && _lockwren_cli_option_value "$command" "$option"; then
        case $REPLY in
            "") ;;
            FILE) _lockwren_cli_files "$cur" ;;
            *) COMPREPLY=($(compgen -W "${REPLY//,/ }" -- "$cur")) ;;
        esac
        return 0
    fi

    if [ -z "$options_end" ] && [[ $cur == -* ]]; then
        local options=$_lockwren_cli_global_options
        [ -n "$command" ] && options="${_lockwren_cli_options[$command]-} $options"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "$_lockwren_cli_commands" -- "$cur"))
        return 0
    fi

    local -a places
    read -r -a places <<<"${_lockwren_cli_arguments[$command]-}"
    case ${places[nargs]-} in
        "") ;;
        FILE) _lockwren_cli_files "$cur" ;;
        *) COMPREPLY=($(compgen -W "${places[nargs]//,/ }" -- "$cur")) ;;
    esac
    return 0
}

complete -F _lockwren_cli lockwren-cli
