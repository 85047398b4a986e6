// The document asks for the demo piece from its head, before any module has loaded, and reads
// its bytes there: by the time the root mounts they are in hand, so the first render already
// shows the piece instead of drawing an empty stage and waiting for a later task. The start-up
// takes the answer over (see `prefetchStartupPiece`); a failure surfaces there, not here.

export const STARTUP_PIECE_URL = '/fixtures/simple.mid';

/** Where the boot script leaves its request for the start-up to take. */
export const EARLY_PIECE_GLOBAL = '__keyloftStartupPiece';

/** The placeholder in the page document that the build replaces with the script. */
export const STARTUP_PIECE_BOOT_PLACEHOLDER = '%keyloft.startupPieceBoot%';

// Resolves to what the start-up reads of a response: ok, status and the bytes already read.
export const startupPieceBootScript = `(function () {
  try {
    var request = fetch(${JSON.stringify(STARTUP_PIECE_URL)}).then(function (response) {
      return response.arrayBuffer().then(function (bytes) {
        return { ok: response.ok, status: response.status, arrayBuffer: function () { return Promise.resolve(bytes); } };
      });
    });
    request.catch(function () {});
    window[${JSON.stringify(EARLY_PIECE_GLOBAL)}] = request;
  } catch (e) {}
})();`;
