# bash completion for stowline(1)

_stowline() {
    local cur prev words cword
    _init_completion || return

    local commands="sign-in sign-out status config list backup audit verify schedule"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            sign-in | sign-out | status | config | list | backup | audit | verify | schedule)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --folder)
            _filedir -d
            return
            ;;
        --md | --csv | --log)
            _filedir
            return
            ;;
        --types)
            local types="video audio transcript captions chat timeline poll other"
            local done_part="" current=$cur
            if [[ $cur == *,* ]]; then
                done_part=${cur%,*},
                current=${cur##*,}
            fi
            COMPREPLY=($(compgen -P "$done_part" -W "$types" -- "$current"))
            compopt -o nospace
            return
            ;;
        --jobs)
            COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8" -- "$cur"))
            return
            ;;
        --account-id | --client-id | --user | --search | --from | --to | --since | --meeting | --daily)
            return
            ;;
    esac

    local options
    case $command in
        "") options="-v --verbose -q --quiet --log -V --version -h --help --help-all" ;;
        sign-in) options="--account-id --client-id --browser --help" ;;
        sign-out) options="--help" ;;
        status) options="--json --help" ;;
        config)
            if [[ ${words[cword - 1]} == config ]]; then
                options="get set --help"
            elif [[ ${words[cword - 1]} == get || ${words[cword - 1]} == set ]]; then
                options="archive-folder jobs"
            else
                options=""
            fi
            ;;
        list) options="--from --to --user --search --wide --json --help" ;;
        backup) options="--all --meeting --since --types --folder --jobs --dry-run --json --resume-paused --help" ;;
        audit) options="--md --csv --json --help" ;;
        verify) options="--json --help" ;;
        schedule) options="--daily --jobs --types --since --force --show --off --help" ;;
    esac

    if [[ -n $command && $command != config ]]; then
        options+=" -q --quiet --log -v --verbose"
    fi
    if [[ -z $command && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
} &&
    complete -F _stowline stowline
