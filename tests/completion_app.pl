#!/usr/bin/perl
# A stand-in app for the completion tests, on the socket SOCKET:
#   tools JSON  answers every connection's initialize and tools/list (past the notification
#               between them), the listing's result being {"tools": JSON}, then hangs up;
#   hang        accepts every connection and never answers;
#   stale       leaves the socket file behind with nobody listening, as a killed app does.
use strict;
use warnings;
use IO::Socket::UNIX;

my ($socket, $mode, $tools) = @ARGV;
unlink $socket;
my $server = IO::Socket::UNIX->new(Local => $socket, Listen => 16) or die "$socket: $!\n";
exit 0 if $mode eq 'stale';
my @held;
while (my $peer = $server->accept) {
  if ($mode eq 'hang') {
    push @held, $peer;
    next;
  }
  my $initialize = <$peer>;
  next unless defined $initialize;
  print $peer qq({"jsonrpc":"2.0","id":1,"result":{}}\n);
  # The notification that completes the handshake needs no answer.
  my $list;
  do { $list = <$peer> } while (defined $list && $list !~ /"id"/);
  print $peer qq({"jsonrpc":"2.0","id":2,"result":{"tools":$tools}}\n) if defined $list;
  close $peer;
}
