// The npm libraries the picture page uses, bundled into one module for the browser (the build
// runs esbuild over this file): the PNG decoder, the zip writer (and its inflate) and the
// resampler.
export { decode as decodePng } from 'fast-png';
export { zipSync, unzlibSync } from 'fflate';
export { default as Pica } from 'pica';
