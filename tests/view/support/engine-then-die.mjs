// Test fixture for harness.test.mjs, not a test: starts the WebKit engine
// with a page, says READY, then waits; a line on its input makes it fail
// with an uncaught error, without closing the engine.
import { launchEngine } from './engines.mjs';

const engine = await launchEngine('webkit', {});
const page = await engine.newPage();
await page.goto('/index.html');
console.log('READY');
process.stdin.on('data', () => {
  throw new Error('a test failed without closing its engine');
});
