// The settings panel every TarnVistrel action shows under its key in the host's window. It talks
// only to the host's WebSocket: to the plugin through the host's relay, and to the host's store of
// this plugin's global settings.
//
// Messages (the plugin's side is plugin/panel.cpp):
//
//   Global settings, written with setGlobalSettings (other keys are kept as they are):
//     {"applicationAddress": "192.168.1.20", "applicationPort": 4475}
//     Both keys: the plugin uses this address instead of TarnVistrel's settings file. Neither: the
//     settings file (or its default) holds.
//
//   Panel -> plugin (sendToPlugin payload):
//     {"request": "status"}
//     {"request": "test", "id": 7, "address": "host", "port": 4475}
//
//   Plugin -> panel (sendToPropertyInspector payload):
//     {"event": "status", "status": "Ready" | "Offline", "reason": "...", "address": "...",
//      "port": 4475, "source": "plugin" | "file" | "default" | "none",
//      "file": "/path/config_1_10.json", "ignoredSetting": "Address not valid: ...",
//      "actionName": "Pause/Resume All", "actionNumber": 3}
//       "none": no address at all (on Windows, with no address saved here; the reason says so).
//       "ignoredSetting": present while the global settings hold an address the plugin refused.
//     {"event": "testResult", "id": 7, "reachable": true | false, "reason": "...",
//      "busy": true, "address": "...", "port": 4475}
//       "busy": the plugin did not run the test now (one already runs, or too many ran just now).
//
// Save and "Use TarnVistrel's setting" say they are done only once the plugin's status shows the
// change in use: "Saving..." until then, the plugin's reason when it refuses the setting, and a
// plain message when no status confirms it within kConfirmTimeoutMs. The address and port are
// checked by the plugin's own rules (address.js) before anything is saved or tested.
//
// Texts from the plugin or from settings are always set as text (textContent), never as markup;
// they stay in the words the plugin sends. The panel's own texts follow the host's language
// (info.application.language): its language file beside manifest.json (`../de.json`) maps each
// text's key to the translation in its "Localization" block, and any text the file lacks, or the
// whole table when the file is missing or unreadable, stays English.

'use strict';

// Every text the panel shows, by a stable key, in English. The language files use the same keys;
// `text` is the only reader.
const texts = {
  actionLabel: 'Action',
  actionNumber: 'action {0}',
  linkLabel: 'Link',
  statusReady: 'Ready',
  statusOffline: 'Offline',
  statusWaiting: 'Waiting for the plugin\u2026',
  statusNoHost: 'Not connected to the Stream Deck application',
  reasonLabel: 'Reason',
  inUseLabel: 'In use',
  fromLabel: 'From',
  sourceFile: "TarnVistrel's settings file",
  sourceDefault: 'the default',
  sourcePlugin: "this plugin's setting",
  addressLabel: 'Address',
  portLabel: 'Port',
  saveButton: 'Save',
  useFileButton: "Use TarnVistrel's setting",
  testButton: 'Test connection',
  addressEmpty: 'Address must not be empty',
  addressInvalid: 'Address must be a host name or an IP address, without spaces, /, ?, # or @',
  addressControl: 'Address must not hold control characters',
  addressBrackets: 'Brackets go only around a whole IPv6 address, as in [fe80::1]',
  addressColon: 'A colon belongs only in an IPv6 address: the port goes in the Port field',
  addressTooLong: 'Address is too long (at most 253 bytes; a letter beyond A to Z takes 2 to 4)',
  addressHasPort: 'Address holds a port: the port goes in the Port field',
  splitOffer: 'Use {0} and port {1}?',
  splitButton: 'Use them',
  portInvalid: 'Port must be a number from 1 to 65535',
  saving: 'Saving {0}\u2026',
  saved: 'Saved: the plugin now uses {0}',
  saveIgnored: 'The plugin does not use this address: {0}',
  saveUnconfirmed: 'The plugin has not confirmed that it uses {0}: is it running?',
  usingFilePending: "Going back to TarnVistrel's own setting\u2026",
  usingFile: "TarnVistrel's own setting applies again",
  usingFileUnconfirmed: "The plugin has not confirmed TarnVistrel's setting: is it running?",
  ignoredLabel: 'Not used',
  sourceNone: 'no address set',
  macHint: "TarnVistrel runs on a Mac: enter that Mac's address and port, then Save",
  testing: 'Testing {0}\u2026',
  reachable: 'Reachable ({0})',
  notReachable: 'Not reachable ({0}): {1}',
  testBusy: 'Not tested: {0}',
  testTimeout: 'No answer from the plugin: is it running?',
  notConnected: 'Not connected to the Stream Deck application',
};

// The host's language codes with a language file of their own; English is the table above.
const kLanguages = ['de', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW'];
// A local file arrives within milliseconds; past this the panel stays English.
const kLanguageTimeoutMs = 2000;
// The host's language's texts by key (its language file's "Localization" block), or {}.
let translated = {};

const hasText = (table, key) =>
  Object.prototype.hasOwnProperty.call(table, key) && typeof table[key] === 'string' &&
  table[key] !== '';

/// The text for `key` in the host's language (English where it has none), with {0}, {1}, ...
/// replaced by `values` in order.
function text(key, ...values) {
  const template = [translated, texts].find((table) => hasText(table, key))?.[key] ?? key;
  return template.replace(/\{(\d+)\}/g, (whole, index) =>
    index < values.length ? String(values[index]) : whole);
}

// The plugin answers a test within 6 s; this leaves room for the host's relay.
const kTestTimeoutMs = 7000;
// The plugin sends its status as soon as it has applied new global settings: within
// milliseconds unless it is not running.
const kConfirmTimeoutMs = 5000;
const kAddressKey = 'applicationAddress';
const kPortKey = 'applicationPort';

const panel = {
  socket: null,
  uuid: '',
  action: '',
  // The plugin's global settings as last received or written; null until the host has sent them,
  // and Save stays disabled until then so that other keys are never lost.
  globalSettings: null,
  // True once the person has typed into a field: status updates then leave the fields alone.
  edited: false,
  firstStatusShown: false,
  // The host's platform ("mac", "windows"): on Windows TarnVistrel has no settings of its own.
  platform: '',
  // The Save or "Use TarnVistrel's setting" the plugin has not confirmed yet, or null:
  // {kind: 'save' | 'file', address, port, refused, timer}.
  change: null,
  testId: 0,
  pendingTest: 0,
  testTimer: 0,
  // The split of a "host:port" in Address that the panel offers, or null.
  split: null,
  languageRequest: 0,
};

const byId = (id) => document.getElementById(id);
const ui = {
  actionName: byId('actionName'),
  actionNumber: byId('actionNumber'),
  linkStatus: byId('linkStatus'),
  reasonRow: byId('reasonRow'),
  reason: byId('reason'),
  ignoredRow: byId('ignoredRow'),
  ignored: byId('ignored'),
  macRow: byId('macRow'),
  inUse: byId('inUse'),
  inUseRow: byId('inUseRow'),
  source: byId('source'),
  sourceFile: byId('sourceFile'),
  form: byId('addressForm'),
  address: byId('address'),
  port: byId('port'),
  addressError: byId('addressError'),
  splitOffer: byId('splitOffer'),
  splitText: byId('splitText'),
  split: byId('split'),
  portError: byId('portError'),
  save: byId('save'),
  useFile: byId('useFile'),
  test: byId('test'),
  note: byId('note'),
};

// Each element showing one of the panel's own texts, with the key and values it shows, so that
// the host's language can replace the English shown before its file arrived.
const shownTexts = new Map();

/// Shows the text for `key` (nothing for an empty key) in `element`.
function setText(element, key, ...values) {
  if (key) {
    shownTexts.set(element, {key, values});
  } else {
    shownTexts.delete(element);
  }
  element.textContent = key ? text(key, ...values) : '';
}

function showTextsAgain() {
  for (const [element, shown] of shownTexts) {
    element.textContent = text(shown.key, ...shown.values);
  }
}

for (const element of document.querySelectorAll('[data-text]')) {
  setText(element, element.dataset.text);
}
setText(ui.linkStatus, 'statusWaiting');

/// Shows the panel in `language`, one of the host's codes: English at once for English or a
/// language without a file; otherwise its file's texts once read, English until then and for
/// whatever the file lacks.
function useLanguage(language) {
  const request = ++panel.languageRequest;
  const apply = (lookups, code) => {
    if (request !== panel.languageRequest) {
      return;  // a later call chose another language
    }
    translated = lookups;
    document.documentElement.lang = code.replace('_', '-');
    showTextsAgain();
  };
  if (!kLanguages.includes(language)) {
    apply({}, 'en');
    return;
  }
  // XMLHttpRequest rather than fetch: it also reads a file: page's neighbours where the browser
  // lets such pages read files at all.
  const xhr = new XMLHttpRequest();
  xhr.onload = () => {
    const file = parseJson(xhr.responseText);
    if (isObject(file) && isObject(file.Localization)) {
      apply(file.Localization, language);
      performance.mark('panel-language');
    }
  };
  try {
    xhr.open('GET', `../${language}.json`);
    xhr.overrideMimeType('application/json; charset=utf-8');
    xhr.timeout = kLanguageTimeoutMs;
    xhr.send();
  } catch (error) {
    // Unreadable: the English texts stay.
  }
}

/// HOST:PORT, with an IPv6 address in brackets.
function hostPort(address, port) {
  const host = String(address);
  return (host.includes(':') ? `[${host}]` : host) + ':' + String(port);
}

function parseJson(textValue) {
  try {
    return JSON.parse(textValue);
  } catch (error) {
    return null;
  }
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function send(message) {
  if (!panel.socket || panel.socket.readyState !== WebSocket.OPEN) {
    return false;
  }
  panel.socket.send(JSON.stringify(message));
  return true;
}

function sendToPlugin(payload) {
  return send({action: panel.action, event: 'sendToPlugin', context: panel.uuid, payload});
}

function writeGlobalSettings(settings) {
  if (!send({event: 'setGlobalSettings', context: panel.uuid, payload: settings})) {
    return false;
  }
  panel.globalSettings = settings;
  // The host hands the plugin the new settings before this request, so the answer shows where
  // the address now comes from even when the address itself stays the same.
  sendToPlugin({request: 'status'});
  return true;
}

function showNote(key, tone, ...values) {
  setText(ui.note, key, ...values);
  ui.note.className = tone || '';
}

function setFieldError(input, output, key) {
  setText(output, key);
  if (key) {
    input.setAttribute('aria-invalid', 'true');
  } else {
    input.removeAttribute('aria-invalid');
  }
}

/// Offers to split a "host:port" typed into Address into the two fields (`split` from
/// tarnAddress.splitHostPort), or takes the offer away (null).
function showSplitOffer(split) {
  panel.split = split;
  ui.splitOffer.hidden = !split;
  setText(ui.splitText, split ? 'splitOffer' : '', ...(split ? [split.host, split.port] : []));
}

/// The address and port in the fields as the plugin will use them, or null after showing what
/// is wrong beside each field.
function readFields() {
  const host = tarnAddress.normalizeHost(ui.address.value);
  const split = tarnAddress.splitHostPort(ui.address.value);
  const addressError = split ? 'addressHasPort' : host.error || '';
  // The field may have white space around the number; the plugin is sent the number itself.
  const port = tarnAddress.parsePort(tarnAddress.trimAscii(ui.port.value));
  const portError = port === null ? 'portInvalid' : '';
  setFieldError(ui.address, ui.addressError, addressError);
  setFieldError(ui.port, ui.portError, portError);
  showSplitOffer(split);
  return addressError || portError ? null : {address: host.host, port};
}

function fillFields(address, port) {
  ui.address.value = String(address);
  ui.port.value = String(port);
  setFieldError(ui.address, ui.addressError, '');
  setFieldError(ui.port, ui.portError, '');
  showSplitOffer(null);
}

/// Starts waiting for the plugin to confirm a Save (kind 'save', with the address and port
/// saved) or a return to TarnVistrel's setting (kind 'file'). Past the deadline the panel says
/// that nothing confirmed it, and still shows a confirmation that comes later.
function awaitChange(kind, address, port) {
  endChange();
  const change = {kind, address, port, refused: false, timer: 0};
  change.timer = setTimeout(() => {
    if (panel.change !== change || change.refused) {
      return;  // a refusal already shown stays: it is the plugin's last word so far
    }
    if (kind === 'save') {
      showNote('saveUnconfirmed', 'bad', hostPort(address, port));
    } else {
      showNote('usingFileUnconfirmed', 'bad');
    }
  }, kConfirmTimeoutMs);
  panel.change = change;
}

function endChange() {
  if (panel.change) {
    clearTimeout(panel.change.timer);
    panel.change = null;
  }
}

/// Settles a waiting change by the plugin's status: done when the status shows it in use,
/// refused when the plugin says it ignores the setting. A refusal keeps waiting, so that a status
/// sent before the plugin had the new settings cannot have the last word.
function settleChange(status, ignored) {
  const change = panel.change;
  if (!change) {
    return;
  }
  if (change.kind === 'save') {
    if (!ignored && status.source === 'plugin' && status.address === change.address &&
        Number(status.port) === change.port) {
      endChange();
      showNote('saved', 'good', hostPort(change.address, change.port));
    } else if (ignored) {
      change.refused = true;
      showNote('saveIgnored', 'bad', ignored);
    }
  } else if (!ignored && (status.source === 'file' || status.source === 'default')) {
    endChange();
    showNote('usingFile', 'good');
  }
}

function showStatus(status) {
  const ready = status.status === 'Ready';
  setText(ui.linkStatus, ready ? 'statusReady' : 'statusOffline');
  ui.linkStatus.className = 'status ' + (ready ? 'ready' : 'offline');
  const reason = typeof status.reason === 'string' ? status.reason : '';
  ui.reason.textContent = reason;
  ui.reasonRow.hidden = ready || reason === '';
  const ignored = typeof status.ignoredSetting === 'string' ? status.ignoredSetting : '';
  ui.ignored.textContent = ignored;
  ui.ignoredRow.hidden = ignored === '';

  ui.actionName.textContent = typeof status.actionName === 'string' ? status.actionName : '';
  if (Number.isInteger(status.actionNumber)) {
    setText(ui.actionNumber, 'actionNumber', status.actionNumber);
  } else {
    setText(ui.actionNumber, '');
  }

  const hasAddress = typeof status.address === 'string' && status.address !== '' &&
                     (typeof status.port === 'number' || typeof status.port === 'string');
  ui.inUse.textContent = hasAddress ? hostPort(status.address, status.port) : '';
  ui.inUseRow.hidden = !hasAddress;
  const sourceKey =
      {file: 'sourceFile', default: 'sourceDefault', plugin: 'sourcePlugin', none: 'sourceNone'};
  setText(ui.source, hasText(sourceKey, status.source) ? sourceKey[status.source] : '');
  ui.sourceFile.textContent =
    status.source === 'file' && typeof status.file === 'string' ? status.file : '';

  // Where TarnVistrel has no settings of its own (Windows) there is nothing to go back to, and
  // without an address saved here the person is asked for the Mac's.
  const noOwnSetting = panel.platform === 'windows' || status.source === 'none';
  ui.useFile.hidden = noOwnSetting;
  ui.macRow.hidden = !noOwnSetting || status.source === 'plugin';

  if (hasAddress && !panel.edited) {
    fillFields(status.address, status.port);
  } else if (status.source === 'none' && !panel.edited) {
    const port = tarnAddress.parsePort(status.port);
    fillFields('', port === null ? '' : port);
  }
  settleChange(status, ignored);
  if (!panel.firstStatusShown) {
    panel.firstStatusShown = true;
    performance.mark('panel-first-status');
  }
}

function showTestResult(result) {
  if (result.id !== panel.pendingTest) {
    return;  // an answer to an earlier test, or to another panel
  }
  endTest();
  const where = hostPort(result.address ?? '', result.port ?? '');
  if (result.reachable === true) {
    showNote('reachable', 'good', where);
  } else if (result.busy === true) {
    showNote('testBusy', 'bad', typeof result.reason === 'string' ? result.reason : '');
  } else {
    const reason = typeof result.reason === 'string' ? result.reason : '';
    showNote('notReachable', 'bad', where, reason);
  }
}

function onMessage(event) {
  const message = parseJson(event.data);
  if (!isObject(message)) {
    return;
  }
  if (message.event === 'didReceiveGlobalSettings') {
    const settings = isObject(message.payload) ? message.payload.settings : null;
    panel.globalSettings = isObject(settings) ? {...settings} : {};
    ui.save.disabled = false;
    ui.useFile.disabled = false;
  } else if (message.event === 'sendToPropertyInspector' && isObject(message.payload)) {
    if (message.payload.event === 'status') {
      showStatus(message.payload);
    } else if (message.payload.event === 'testResult') {
      showTestResult(message.payload);
    }
  }
}

function onSave(event) {
  event.preventDefault();
  const fields = readFields();
  if (!fields || panel.globalSettings === null) {
    return;
  }
  const settings = {...panel.globalSettings, [kAddressKey]: fields.address, [kPortKey]: fields.port};
  if (!writeGlobalSettings(settings)) {
    showNote('notConnected', 'bad');
    return;
  }
  panel.edited = false;
  fillFields(fields.address, fields.port);
  showNote('saving', '', hostPort(fields.address, fields.port));
  awaitChange('save', fields.address, fields.port);
}

function onUseFile() {
  if (panel.globalSettings === null) {
    return;
  }
  const settings = {...panel.globalSettings};
  delete settings[kAddressKey];
  delete settings[kPortKey];
  if (!writeGlobalSettings(settings)) {
    showNote('notConnected', 'bad');
    return;
  }
  // The plugin's next status brings the settings file's address into the fields.
  panel.edited = false;
  setFieldError(ui.address, ui.addressError, '');
  setFieldError(ui.port, ui.portError, '');
  showSplitOffer(null);
  showNote('usingFilePending', '');
  awaitChange('file');
}

function onTest() {
  const fields = readFields();
  if (!fields) {
    return;
  }
  const id = ++panel.testId;
  if (!sendToPlugin({request: 'test', id, address: fields.address, port: fields.port})) {
    showNote('notConnected', 'bad');
    return;
  }
  panel.pendingTest = id;
  // One test at a time: the plugin would answer a second one "busy".
  ui.test.disabled = true;
  showNote('testing', '', hostPort(fields.address, fields.port));
  clearTimeout(panel.testTimer);
  panel.testTimer = setTimeout(() => {
    if (panel.pendingTest === id) {
      endTest();
      showNote('testTimeout', 'bad');
    }
  }, kTestTimeoutMs);
}

function endTest() {
  panel.pendingTest = 0;
  clearTimeout(panel.testTimer);
  ui.test.disabled = false;
}

function onEdit(event) {
  panel.edited = true;
  const output = event.target === ui.address ? ui.addressError : ui.portError;
  setFieldError(event.target, output, '');
  if (event.target === ui.address) {
    showSplitOffer(tarnAddress.splitHostPort(ui.address.value));
  }
}

function onSplit() {
  const split = panel.split;
  if (!split) {
    return;
  }
  fillFields(split.host, split.port);
  panel.edited = true;
  ui.address.focus();
}

ui.form.addEventListener('submit', onSave);
ui.useFile.addEventListener('click', onUseFile);
ui.test.addEventListener('click', onTest);
ui.split.addEventListener('click', onSplit);
ui.address.addEventListener('input', onEdit);
ui.port.addEventListener('input', onEdit);

// Called by the host once the page has loaded: the host's port, this panel's own identifier, the
// registration event's name, the host's info block and the action's info block (JSON texts).
window.connectElgatoStreamDeckSocket = (port, uuid, registerEvent, info, actionInfo) => {
  performance.mark('panel-connect');
  const action = parseJson(actionInfo);
  const hostInfo = parseJson(info);
  const application =
    isObject(hostInfo) && isObject(hostInfo.application) ? hostInfo.application : {};
  useLanguage(typeof application.language === 'string' ? application.language : 'en');
  panel.platform = typeof application.platform === 'string' ? application.platform : '';
  ui.useFile.hidden = panel.platform === 'windows';
  panel.uuid = String(uuid);
  panel.action = isObject(action) && typeof action.action === 'string' ? action.action : '';
  if (panel.socket) {
    panel.socket.close();
  }
  const socket = new WebSocket('ws://127.0.0.1:' + String(port));
  panel.socket = socket;
  socket.onopen = () => {
    send({event: registerEvent, uuid: panel.uuid});
    send({event: 'getGlobalSettings', context: panel.uuid});
    sendToPlugin({request: 'status'});
  };
  socket.onmessage = onMessage;
  socket.onclose = () => {
    if (panel.socket !== socket) {
      return;
    }
    setText(ui.linkStatus, 'statusNoHost');
    ui.linkStatus.className = 'status waiting';
    ui.save.disabled = true;
    ui.useFile.disabled = true;
    // Nothing can answer a waiting test or confirm a change any more.
    const waiting = panel.pendingTest !== 0 || panel.change !== null;
    endTest();
    endChange();
    if (waiting) {
      showNote('notConnected', 'bad');
    }
  };
};
