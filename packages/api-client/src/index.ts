// Client of the Keyloft backend service.
export * from './base';
export * from './identity';
export * from './errors';
export * from './posts';
export * from './search';
export * from './flags';
