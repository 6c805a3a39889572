# Sourced by the scripts that stop the background builds and by their check.
# The signals pending for process $1, its own and its group's, as a number
# (bit n-1 for signal n); fails when the process cannot be read.
pending_signals() {
    local key value pending=0
    {
        while read -r key value; do
            case $key in
            SigPnd: | ShdPnd:) pending=$((pending | 16#$value)) ;;
            esac
        done <"/proc/$1/status"
    } 2>/dev/null || return 1
    echo "$pending"
}
# True when process $1 has SIGSTOP pending. Ninja (posix_spawn) and a compiler
# driver (vfork) wait in state D until their new child has run exec; stopped
# before that, the child never does, and the parent stays in D with the
# signal pending. It stops as soon as it leaves that wait, before it runs any
# code of its own, so it counts as held.
stop_pending() {
    local pending
    pending=$(pending_signals "$1") || return 1
    (((pending >> ($(kill -l STOP) - 1)) & 1))
}
