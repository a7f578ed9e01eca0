// The npm libraries the picture page uses, bundled into one module for the browser (the build
// runs esbuild over this file): the PNG decoder, the zip writer and the resampler.
export { decode as decodePng } from 'fast-png';
export { zipSync } from 'fflate';
export { default as Pica } from 'pica';
