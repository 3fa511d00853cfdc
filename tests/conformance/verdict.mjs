// The verdict on one scenario run by the conformance suite: reads the checks.json that the run
// wrote under RESULTS and prints one line; with every check that failed or warned, and the client's
// output for a client scenario, when the run did not pass. Exits 1 then.
//   node verdict.mjs SCENARIO RESULTS VT_VERSION
// A run passes when each check that the scenario must make is there and passed (the suite
// itself counts a run without checks as passed), and no check failed or warned.
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const [scenario, results, vtVersion] = process.argv.slice(2);

// What each scenario must show: the ids of its checks, and details that name what was checked.
const required = {
  'server-initialize': [{ id: 'server-initialize' }],
  ping: [{ id: 'ping' }],
  'tools-list': [{ id: 'tools-list' }],
  'server-sse-multiple-streams': [
    { id: 'server-accepts-multiple-post-streams' },
    { id: 'server-sse-streams-functional' },
  ],
  // mcp-remote makes an initialize of its own first; vt's is the one named Terminal (which
  // mcp-remote extends with its own name), with vt's version.
  initialize: [
    {
      id: 'mcp-client-initialization',
      details: (d) => /^Terminal\b/.test(d?.clientName ?? '') && d?.clientVersion === vtVersion,
      what: `clientInfo Terminal, version ${vtVersion}`,
    },
  ],
  tools_call: [
    {
      id: 'tool-add-numbers',
      details: (d) => d?.a === 2 && d?.b === 3 && d?.result === 5,
      what: 'add_numbers with a=2, b=3',
    },
  ],
};

function fail(lines) {
  console.log(`${scenario}: FAILED`);
  for (const line of lines) console.log(`  ${line}`);
  process.exit(1);
}

if (!required[scenario]) fail([`no verdict is known for this scenario`]);
const runs = existsSync(results) ? readdirSync(results).map((name) => join(results, name)) : [];
const run = runs.find((folder) => existsSync(join(folder, 'checks.json')));
if (!run) fail([`the suite wrote no checks.json under ${results}`]);
const checks = JSON.parse(readFileSync(join(run, 'checks.json'), 'utf8'));

const problems = [];
for (const check of checks) {
  if (check.status === 'SUCCESS' || check.status === 'INFO') continue;
  problems.push(`${check.status} ${check.id}: ${check.errorMessage ?? check.description}`);
  if (check.details) problems.push(`  details: ${JSON.stringify(check.details)}`);
}
for (const need of required[scenario]) {
  const found = checks.some(
    (check) =>
      check.id === need.id && check.status === 'SUCCESS' && (!need.details || need.details(check.details)),
  );
  if (!found) problems.push(`missing: a passed check ${need.id}${need.what ? ` (${need.what})` : ''}`);
}
if (problems.length > 0) {
  for (const output of ['stdout.txt', 'stderr.txt']) {
    const file = join(run, output);
    if (!existsSync(file)) continue;
    const text = readFileSync(file, 'utf8').trim();
    if (text) problems.push(`client's ${output}:`, ...text.split('\n').map((line) => `  ${line}`));
  }
  fail(problems);
}
const passed = checks.filter((check) => check.status === 'SUCCESS').length;
const informational = checks.length - passed;
console.log(
  `${scenario}: passed (${passed} check${passed === 1 ? '' : 's'}` +
    `${informational > 0 ? `, ${informational} informational` : ''})`,
);
