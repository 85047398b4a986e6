(function () {
  if (window.__KEYLOFT_DIALOG_SCRIPT__) return;
  window.__KEYLOFT_DIALOG_SCRIPT__ = true;
  const builtinAlert = window.alert.bind(window);
  const builtinConfirm = window.confirm.bind(window);
  const text = (args) => (args.length === 0 || args[0] === undefined ? '' : String(args[0]));
  window.alert = function () {
    builtinAlert(text(arguments));
  };
  window.confirm = function () {
    const message = text(arguments);
    return new Promise((resolve) => setTimeout(() => resolve(builtinConfirm(message) === true), 0));
  };
})();
