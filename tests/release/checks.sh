# Sourced by the release test scripts: a fresh folder $tmp, removed at the
# end, and fail MESSAGE, which reports a failed check and sets status 1.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
