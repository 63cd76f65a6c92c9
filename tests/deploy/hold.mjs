// What the deploy trials' clients that hold connections share: they let go
// of everything and end when their standard input closes (the trial's
// signal), or after `ms` at the latest.
export function holdUntilStdinEnds(timers, sockets, ms) {
  const end = () => {
    for (const t of timers) clearInterval(t);
    for (const s of sockets) s.destroy();
    process.exit(0);
  };
  process.stdin.on("end", end);
  process.stdin.resume();
  setTimeout(end, ms);
}
