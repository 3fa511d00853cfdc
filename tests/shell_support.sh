# Helpers for the shell tests; sourced, never run.

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Runs VT in relay mode against a one-connection app on a socket in WORK: the app sends back
# the first line it gets (vt's announcement, as VT_CLIENT is set) and hangs up. Standard input
# is a FIFO that vt holds open itself, so only the app's hang-up ends the run. Prints what vt
# wrote to standard output; returns vt's status.
relay_through_fake_app() {
  local vt=$1 work=$2 app status
  local sock=$work/relay.sock fifo=$work/relay.fifo
  rm -f "$sock" "$fifo"
  mkfifo "$fifo"
  perl -MIO::Socket::UNIX -e '
    my $server = IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n";
    my $peer = $server->accept or die "$!\n";
    my $line = <$peer>;
    print $peer $line if defined $line;
    close $peer;' "$sock" &
  app=$!
  # vt started before the socket is there would try to start its bundle's app, which may be
  # installed beside it: the socket comes first (the wait is bounded for hang detection only).
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    [[ -S $sock ]] && break
    sleep 0.1
  done
  # The bound is perl's alarm, which outlives exec: macOS has no timeout command.
  VT_MCP_SOCK=$sock VT_CLIENT=shell-test VT_PHONE='' \
    perl -e 'alarm shift; exec @ARGV or die "$!\n"' 30 "$vt" 0<>"$fifo"
  status=$?
  # A vt that never connected (one that cannot run) leaves the app waiting for it.
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  return "$status"
}
