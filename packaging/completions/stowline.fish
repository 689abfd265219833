# fish completion for stowline(1)

set -l commands sign-in sign-out status config list backup audit verify schedule

complete -c stowline -f
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -s v -l verbose -d 'Also log each step'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -s V -l version -d "Print the version and the build's commit"
complete -c stowline -s q -l quiet -d 'Only failures and the summary'
complete -c stowline -l log -r -F -d 'Also append every line, with its time, to this file'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -l help-all -d "Every command's help"
complete -c stowline -s h -l help -d 'Show help'

complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a sign-in -d 'Sign in (Server-to-Server, or --browser)'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a sign-out -d 'Remove the stored sign-in'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a status -d 'Who is signed in, the archive, transfers'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a config -d 'Read or change the settings the desktop app uses too'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a list -d "The account's recorded meetings"
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a backup -d 'Fetch recordings into the archive folder'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a audit -d 'Check the archive against the account'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Check archived files against their digests'
complete -c stowline -n "not __fish_seen_subcommand_from $commands" -a schedule -d 'A nightly backup as a systemd user timer'

complete -c stowline -n "__fish_seen_subcommand_from sign-in" -l account-id -x -d 'Zoom account ID'
complete -c stowline -n "__fish_seen_subcommand_from sign-in" -l client-id -x -d "Zoom app's client ID"
complete -c stowline -n "__fish_seen_subcommand_from sign-in" -l browser -d 'Sign in as a Zoom user through the browser'

complete -c stowline -n "__fish_seen_subcommand_from status list audit verify" -l json -d 'JSON output'

complete -c stowline -n "__fish_seen_subcommand_from list" -l from -x -d 'Meetings from this day on (YYYY-MM-DD)'
complete -c stowline -n "__fish_seen_subcommand_from list" -l to -x -d 'Meetings up to this day (YYYY-MM-DD)'
complete -c stowline -n "__fish_seen_subcommand_from list" -l user -x -d "Only this user's recordings"
complete -c stowline -n "__fish_seen_subcommand_from list" -l search -x -d 'Topic or meeting ID containing this text'
complete -c stowline -n "__fish_seen_subcommand_from list" -l wide -d "Also each recording's UUID and host"

complete -c stowline -n "__fish_seen_subcommand_from config; and not __fish_seen_subcommand_from get set" -a 'get set'
complete -c stowline -n "__fish_seen_subcommand_from get set" -a 'archive-folder jobs'

complete -c stowline -n "__fish_seen_subcommand_from backup" -l all -d 'Every recorded meeting'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l meeting -x -d 'These meetings (uuid or meeting ID)'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l since -x -d 'Meetings from this day on (YYYY-MM-DD)'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l types -x -a 'video audio transcript captions chat timeline poll other' -d 'Only these kinds of file'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l folder -x -a '(__fish_complete_directories)' -d 'Archive folder for this run'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l jobs -x -a '1 2 3 4 5 6 7 8' -d 'Files fetched at once'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l dry-run -d 'Only say what would be fetched'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l json -d 'The result as one JSON object (with --dry-run: JSON lines)'
complete -c stowline -n "__fish_seen_subcommand_from backup" -l resume-paused -d 'Also resume files paused in the desktop app'

complete -c stowline -n "__fish_seen_subcommand_from audit" -l md -r -F -d 'Also write the report as Markdown'
complete -c stowline -n "__fish_seen_subcommand_from audit" -l csv -r -F -d 'Also write the report as CSV'

complete -c stowline -n "__fish_seen_subcommand_from schedule" -l daily -x -d 'Every day at HH:MM'
complete -c stowline -n "__fish_seen_subcommand_from schedule" -l off -d 'Remove the schedule'
complete -c stowline -n "__fish_seen_subcommand_from schedule" -l jobs -x -a '1 2 3 4 5 6 7 8' -d "The backup's files fetched at once"
complete -c stowline -n "__fish_seen_subcommand_from schedule" -l types -x -a 'video audio transcript captions chat timeline poll other' -d "The backup's kinds of file"
complete -c stowline -n "__fish_seen_subcommand_from schedule" -l since -x -d "The backup's meetings from this day on (YYYY-MM-DD)"
complete -c stowline -n "__fish_seen_subcommand_from schedule" -l force -d 'Also a program in a build or temporary folder'
complete -c stowline -n "__fish_seen_subcommand_from schedule" -l show -d 'Show the schedule in place'
