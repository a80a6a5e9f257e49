#!/usr/bin/env bash
# Runs one test process on a virtual display of its own. Tests run side by side, and a window that
# comes up on a shared display can take the keyboard focus from another test's dialog; with a
# display each, a test's keys go to its own windows. Without Xvfb, or when it does not start, the
# process runs on the display it was given.
set -u

if ! command -v Xvfb > /dev/null 2>&1; then
    exec "$@"
fi

dir="$(mktemp -d)"
# Xvfb picks a free display number and writes it to fd 3 once it takes clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$dir/display" 2> "$dir/log" &
server=$!
trap 'kill "$server" 2> /dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT

for _ in $(seq 1 1000); do
    if [ -s "$dir/display" ] || ! kill -0 "$server" 2> /dev/null; then
        break
    fi
    sleep 0.01
done

number="$(head -n 1 "$dir/display" 2> /dev/null)"

if [ -n "$number" ]; then
    DISPLAY=":$number" "$@"
else
    "$@"
fi
