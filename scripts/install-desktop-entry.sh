#!/usr/bin/env bash
# Registers corvena with this user's desktop as the handler of "voduzuru:" links, so that the
# browser's sign-in redirect (voduzuru://auth/callback?...) starts corvena, which hands the link
# to the running instance. Usage: install-desktop-entry.sh [path/to/corvena]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$(realpath "${1:-$root/build-app/corvena}")"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/vorla-corvena.desktop"
mkdir -p "$apps"
# The path is quoted for the Exec key (spaces, quotes, backslashes and "$" escaped); %u is the link.
quoted="$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g')"
cat >"$entry.tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Vorla
Comment=Playtest games and share your feedback
Exec="$quoted" %u
Icon=$root/assets/images/app_icon.png
Terminal=false
NoDisplay=false
Categories=Game;
MimeType=x-scheme-handler/voduzuru;
DESKTOP
mv "$entry.tmp" "$entry"
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vorla-corvena.desktop x-scheme-handler/voduzuru || true
else
  # What xdg-mime would write: the user's default handler list.
  list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
  mkdir -p "$(dirname "$list")"
  touch "$list"
  grep -q '^\[Default Applications\]' "$list" || printf '[Default Applications]\n' >>"$list"
  sed -i '/^x-scheme-handler\/voduzuru=/d' "$list"
  sed -i '/^\[Default Applications\]/a x-scheme-handler/voduzuru=vorla-corvena.desktop' "$list"
fi
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$apps" >/dev/null 2>&1 || true
echo "Registered $entry for voduzuru: links"
