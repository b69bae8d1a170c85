# Sourced by the scripts that build a cache entry under /var/cache/vqn (build-qt.sh): prebuilt copies ("seeds")
# of an entry, taken only when their SHA-256 is the one pinned in the repository for the entry's key.
# A pin file has one line per key: "<key> <sha256>".

# seed_take PIN_FILE KEY SEED ENTRY_DIR: unpacks SEED into ENTRY_DIR when its checksum is the one
# pinned for KEY, and succeeds; whatever the entry held before (a build cut short) is removed first.
# Otherwise fails, with one line on standard error saying why (no pin for the key, no such file, or
# another checksum). The seed's own "done" mark is left out: the caller marks the entry done once
# this returns, so that an unpacking cut short is never taken for a finished entry. Call it under
# the entry's build lock.
seed_take() {
    local pin_file=$1 key=$2 seed=$3 entry=$4 pinned actual
    pinned=$(awk -v k="$key" '$1 == k { print $2 }' "$pin_file" 2> /dev/null || true)
    if [ -z "$pinned" ]; then
        echo "no seed is pinned for key $key in $pin_file: building from source" >&2
        return 1
    fi
    if [ ! -f "$seed" ]; then
        echo "no seed at $seed: building from source" >&2
        return 1
    fi
    actual=$(sha256sum < "$seed" | cut -d' ' -f1)
    if [ "$actual" != "$pinned" ]; then
        echo "$seed has SHA-256 $actual, not the pinned $pinned: refused, building from source" >&2
        return 1
    fi
    rm -rf "$entry" && mkdir -p "$entry"
    tar -C "$entry" -xJf "$seed" --anchored --exclude=done --exclude=./done
    echo "seeded from $seed (SHA-256 $actual)" >&2
}

# seed_pack FOLDER NAME KEY ENTRY_DIR MEMBER...: writes FOLDER/NAME, a seed of the entry's MEMBERs
# (paths relative to ENTRY_DIR, files or folders), made so that the same entry always gives the same
# bytes, and prints the line to pin for KEY on standard error.
seed_pack() {
    local folder=$1 name=$2 key=$3 entry=$4
    shift 4
    mkdir -p "$folder"
    (cd "$entry" && printf '%s\n' "$@" |
        tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -T - |
        xz -T2 -6) > "$folder/$name.tmp"
    mv "$folder/$name.tmp" "$folder/$name"
    echo "seed copy: $folder/$name; the line to pin:" >&2
    echo "$key $(sha256sum < "$folder/$name" | cut -d' ' -f1)" >&2
}
