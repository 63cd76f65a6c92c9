# Shell helpers of the deploy trials for one address attacking the service
# (attack.mjs). Sourced by tests/deploy/run.sh and tests/deploy/balancer.sh,
# which set "work" (a folder) and "host" (the service's name).

attackers=() holds=()

# attack NAME NS MODE COUNT FROM TO [--proxy ADDRESS]: attack.mjs inside NS
# from address FROM against TO:443, in the background until stop_attacks;
# waits (120 s at most) for its READY line and sets "held" to the number of
# connections it holds.
attack() {
  local name=$1 ns=$2 mode=$3 count=$4 from=$5 to=$6 fd
  shift 6
  rm -f "$work/$name.in"
  mkfifo "$work/$name.in"
  ip netns exec "$ns" node "$(dirname "${BASH_SOURCE[0]}")/attack.mjs" "$mode" "$count" "$from" "$host" "$to" 443 "$@" \
    < "$work/$name.in" > "$work/$name.out" 2>&1 &
  attackers+=("$!")
  exec {fd}>"$work/$name.in"
  holds+=("$fd")
  local deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)) && ! grep -q '^READY' "$work/$name.out"; do sleep 0.2; done
  held=$(sed -n 's/^READY open=\([0-9]*\).*/\1/p' "$work/$name.out")
  echo "$name: $(grep '^READY' "$work/$name.out" || echo "no READY: $(cat "$work/$name.out")")"
}

# stop_attacks: every attacker lets go and ends.
stop_attacks() {
  local fd pid
  for fd in "${holds[@]}"; do exec {fd}>&-; done
  for pid in "${attackers[@]}"; do wait "$pid" 2>/dev/null || true; done
  attackers=() holds=()
}

# released NAME SECONDS: whether the server closed every connection that
# attack NAME held, within SECONDS.
released() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    (($(grep -c '^CLOSED' "$work/$1.out" || true) >= held)) && return 0
    sleep 0.5
  done
  echo "$1: $(grep -c '^CLOSED' "$work/$1.out" || true) of $held closed by the server"
  return 1
}

# hold_uploads NAME NS TO COUNT FROM...: hold-uploads.mjs inside NS, COUNT
# uploads from each address FROM against TO:443, in the background until
# stop_attacks; waits (120 s at most) for its READY line.
hold_uploads() {
  local name=$1 ns=$2 to=$3 count=$4 fd
  shift 4
  rm -f "$work/$name.in"
  mkfifo "$work/$name.in"
  ip netns exec "$ns" node "$(dirname "${BASH_SOURCE[0]}")/hold-uploads.mjs" "$host" "$to" 443 \
    "$work/certs/ca.pem" "$count" "$@" < "$work/$name.in" > "$work/$name.out" 2>&1 &
  attackers+=("$!")
  exec {fd}>"$work/$name.in"
  holds+=("$fd")
  local deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)) && ! grep -q '^READY' "$work/$name.out"; do sleep 0.2; done
  echo "$name: $(grep '^READY' "$work/$name.out" || echo "no READY: $(cat "$work/$name.out")")"
}

# ready_counts NAME: "held=N refused=M" from hold_uploads NAME.
ready_counts() { sed -n 's/^READY //p' "$work/$1.out"; }

# answers STATUS NAME...: how many answers of STATUS the hold_uploads NAMEs
# have had.
answers() {
  local status=$1
  shift
  cat "${@/#/$work/}" 2>/dev/null | awk -v s="$status" '$1 == "STATUS" && $2 == s {n++} END {print n + 0}'
}
