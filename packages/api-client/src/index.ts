// Client of the Keyloft backend service.
export {};
