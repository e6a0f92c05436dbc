# shellcheck shell=bash
# Loopback ports and processes stopped by their PID, shared by the shell
# tests' own libraries. Source it; never run it on its own.

# True when something accepts connections on 127.0.0.1:PORT.
port_answers() {
    timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0"' "$1" 2>/dev/null
}

# Prints a port on which nothing listens right now; another process may
# still take it first, so starters retry. The ports lie below the kernel's
# range for outgoing connections, whose sockets would also block a bind.
free_port() {
    local port i low
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
    ((low > 12000)) || low=32768
    for ((i = 0; i < 50; i++)); do
        port=$((10000 + RANDOM % (low - 10000)))
        if ! port_answers "$port"; then
            printf '%s\n' "$port"
            return 0
        fi
    done
    return 1
}

# wait_port PORT PID SECONDS: waits until PORT answers while PID lives.
wait_port() {
    local port=$1 pid=$2 tries=$(($3 * 10)) i
    for ((i = 0; i < tries; i++)); do
        kill -0 "$pid" 2>/dev/null || return 1
        port_answers "$port" && return 0
        sleep 0.1
    done
    return 1
}

# SIGTERM first, SIGKILL after five seconds.
stop_pid() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}
