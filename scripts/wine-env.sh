# Sourced by the Windows test scripts: the Japanese locale Wine needs, where Wine is, and
# the user it runs as. Defines wine, wineserver, as_user and run_wine.

# Wine takes its ANSI code page from the locale: ja_JP.UTF-8 gives 932.
if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

wine="$(command -v wine64 || true)"
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver="$(dirname "$(readlink -f "$wine")")/wineserver"

# Wine as root writes read-only files regardless (root passes the permission bits), so a
# root run hands Wine to the unprivileged user; it owns everything Wine touches.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  export USER=nobody
fi

# Runs a Windows program under Wine as the user above.
run_wine() { "${as_user[@]}" "$wine" "$@" </dev/null; }
