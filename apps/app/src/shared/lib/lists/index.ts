// Helpers for the lists the views draw.
export { uniqueBy } from './unique';
