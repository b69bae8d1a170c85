# Sourced by the set-up scripts (run as root).
# install_missing [--no-install-recommends] PACKAGE... installs with apt whichever of the packages
# are not installed yet.
install_missing() {
    local options=() missing=() p
    if [ "${1:-}" = --no-install-recommends ]; then
        options=(--no-install-recommends)
        shift
    fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
    fi
}

# enable_deb_src SOURCE-PACKAGE: makes Debian's source packages reachable for apt-get source, with
# a deb-src twin of every enabled deb source (same URIs, so no mirror is named here), unless apt
# already knows the package's source.
enable_deb_src() {
    local srclist=/etc/apt/sources.list.d/vqn-deb-src.sources f
    apt-cache showsrc "$1" 2>/dev/null | grep -q '^Package:' && return 0
    : > "$srclist.tmp"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$srclist" ] || continue
        sed -n 's/^Types:.*\bdeb\b.*$/Types: deb-src/;p' "$f" >> "$srclist.tmp"
        echo >> "$srclist.tmp"
    done
    mv "$srclist.tmp" "$srclist"
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
            > /etc/apt/sources.list.d/vqn-deb-src.list || true
    fi
    apt-get update -qq
}
