#!/usr/bin/env bash
# Checks what the bash completion (data/corvel.bash-completion) offers. A stand-in `corvel` on
# PATH answers `names` with a fixed list; each case completes one command line in a fresh
# `bash --norc`, once on bash's own COMP_WORDS and COMP_CWORD and once more with the
# bash-completion package's helpers where that package is installed.
#
#   tests/cli/completion.test.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
script=$repo/data/corvel.bash-completion
helpers=/usr/share/bash-completion/bash_completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What a running Corvel with the projects shop, shell, Shared and blog would answer.
mkdir "$work/bin" "$work/other"
cat >"$work/bin/corvel" <<'STANDIN'
#!/bin/sh
[ "$*" = names ] || { echo "stand-in corvel: unexpected arguments: $*" >&2; exit 2; }
if [ -n "${STANDIN_DOWN-}" ]; then
  echo 'Corvel is not running. Start it with `corvel` or `corvel --serve`.' >&2
  exit 3
fi
cat <<'NAMES'
api
web
worker
dev:watch
lint
db
shop/api
shop/web
shop/worker
shop/dev:watch
shell/lint
Shared/db
blog/api
shop
shell
Shared
blog
NAMES
STANDIN
# Another build's corvel, typed by its path: its own Corvel answers.
cat >"$work/other/corvel" <<'STANDIN'
#!/bin/sh
[ "$*" = names ] && echo mine/api
STANDIN
chmod +x "$work/bin/corvel" "$work/other/corvel"

# Completes one line, the cursor at its end, and prints the offers one a line: run in a fresh
# `bash --norc` as  complete-line.sh HELPERS SCRIPT LINE  (HELPERS empty: none sourced).
cat >"$work/complete-line.sh" <<'CHILD'
helpers=$1 script=$2 line=$3
if [[ -n $helpers ]]; then
  source "$helpers"
  declare -F _init_completion >/dev/null || declare -F _comp_initialize >/dev/null ||
    { echo "the helpers define no _init_completion" >&2; exit 90; }
fi
source "$script"
spec=$(complete -p corvel) || { echo "nothing is registered for corvel" >&2; exit 91; }
[[ $spec == *" -F "* ]] || { echo "corvel is not completed by a function: $spec" >&2; exit 92; }
function=${spec#* -F }
function=${function%% *}

# An interactive shell's word breaks; bash splits the line at blanks and around runs of the
# breaking ":" and "=", which are all these lines hold.
COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'
COMP_WORDS=()
token=''
for ((i = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  case $c in
    ' ')
      [[ -n $token ]] && COMP_WORDS+=("$token")
      token=''
      ;;
    [:=])
      [[ -n $token && -n ${token//[:=]/} ]] && { COMP_WORDS+=("$token"); token=''; }
      token+=$c
      ;;
    *)
      [[ -n $token && -z ${token//[:=]/} ]] && { COMP_WORDS+=("$token"); token=''; }
      token+=$c
      ;;
  esac
done
COMP_WORDS+=("$token")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMP_TYPE=9
COMP_KEY=9
COMPREPLY=()
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi
CHILD

complete_line() {
  (cd "$work" && PATH="$work/bin:$PATH" bash --norc --noprofile "$work/complete-line.sh" "$1" "$script" "$2")
}

# The line to complete (the cursor at its end), what must be offered (in any order; empty: nothing),
# and how the stand-in answers (up: a Corvel runs; down: none does).
cases=(
  'corvel st'                       'start stop'                                  up
  'corvel '                         'ls start stop restart logs wait ports --serve --port --new-token --automation --version --help -h' up
  'corvel n'                        ''                                            up
  'corvel logs -'                   '-f --follow -n --lines --json'               up
  'corvel logs -n '                 ''                                            up
  'corvel logs --lines '            ''                                            up
  'corvel logs --lines='            ''                                            up
  'corvel logs -f -n 5 a'           'api'                                         up
  'corvel logs api '                ''                                            up
  'corvel start sh'                 'shop shop/api shop/web shop/worker shop/dev:watch shell shell/lint' up
  'corvel start shop/a'             'shop/api'                                    up
  'corvel start shop/dev:w'         'watch'                                       up
  'corvel start SHA'                'Shared Shared/db'                            up
  'corvel stop shop/api shop/'      'shop/web shop/worker shop/dev:watch'         up
  'corvel restart -- -'             ''                                            up
  'corvel start sh'                 ''                                            down
  './other/corvel start '           'mine/api'                                    up
  'corvel wait --timeout '          ''                                            up
  'corvel wait --timeout='          ''                                            up
  'corvel wait api --'              '--timeout --json'                            up
  'corvel ls --j'                   '--json'                                      up
  'corvel ls '                      ''                                            up
  'corvel ports -'                  '--json'                                      up
  'corvel --serve --'               '--port --new-token'                          up
  'corvel --serve --port '          ''                                            up
  'corvel --version -'              ''                                            up
)

# One word per line, sorted, then joined by spaces: offers compare whatever their order.
as_set() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | paste -sd' ' -; }

modes=(own)
if [[ -r $helpers ]]; then
  modes+=(helpers)
else
  echo "completion: $helpers is missing, so only bash's own variables are tried"
fi

passed=0
failed=0
for mode in "${modes[@]}"; do
  source_first=''
  [[ $mode == helpers ]] && source_first=$helpers
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    line=${cases[i]} want=${cases[i + 1]} corvel=${cases[i + 2]}
    down=''
    [[ $corvel == down ]] && down=1
    status=0
    got=$(STANDIN_DOWN=$down complete_line "$source_first" "$line" 2>"$work/stderr") || status=$?
    got=$(printf '%s' "$got" | as_set)
    want=$(printf '%s' "$want" | as_set)
    if ((status != 0)); then
      echo "FAIL [$mode, Corvel $corvel] '$line': the completion ended with status $status: $(cat "$work/stderr")"
      failed=$((failed + 1))
    elif [[ -s $work/stderr ]]; then
      echo "FAIL [$mode, Corvel $corvel] '$line': it wrote to standard error: $(cat "$work/stderr")"
      failed=$((failed + 1))
    elif [[ $got != "$want" ]]; then
      echo "FAIL [$mode, Corvel $corvel] '$line': offered '$got', expected '$want'"
      failed=$((failed + 1))
    else
      passed=$((passed + 1))
    fi
  done
done

echo "completion: $passed passed, $failed failed"
((failed == 0))
