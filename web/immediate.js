// A setImmediate for the picture worker, imported before the quantizer: between its steps the
// quantizer yields through setImmediate where there is one, else through setTimeout, whose
// clamp of 4 ms a turn made a 200 x 150 photo's reduction take a second and a half.
if (typeof globalThis.setImmediate !== 'function') {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  globalThis.setImmediate = (callback) => {
    waiting.push(callback);
    channel.port2.postMessage(0);
  };
}
