#!/bin/sh
quota_file=$1
input=$(cat; printf x)
input=${input%x}
case $input in
*'"rate_limits"'*)
    { printf '%s' "$input" > "$quota_file.$$.tmp" && mv -f "$quota_file.$$.tmp" "$quota_file"; } >/dev/null 2>&1 \
        || rm -f "$quota_file.$$.tmp" >/dev/null 2>&1
    ;;
esac
[ "$#" -ge 2 ] || exit 0
printf '%s' "$input" | sh -c "$2"
