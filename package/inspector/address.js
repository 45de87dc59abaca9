// The plugin's rules for the address and port of TarnVistrel (plugin/app_address.cpp's
// normalize_host and parse_port), for the settings panel: the panel refuses exactly what the
// plugin would refuse. tests/data/address_cases.json holds the cases that both sides are tested
// against. Pure functions, no page state; the page loads this file before inspector.js.

'use strict';

const tarnAddress = (() => {
  // The plugin trims these six, and only these (a no-break space is part of the text there).
  const isAsciiSpace = (code) => code === 0x20 || (code >= 0x09 && code <= 0x0d);
  // A DNS name has at most 253 bytes; the plugin counts the UTF-8 bytes it gets.
  const kMaxHostBytes = 253;

  /// The number of bytes of `text` in UTF-8, or -1 when it holds a lone surrogate (which no
  /// UTF-8 text can carry).
  function utf8Length(text) {
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
      const code = text.charCodeAt(i);
      if (code < 0x80) {
        bytes += 1;
      } else if (code < 0x800) {
        bytes += 2;
      } else if (code >= 0xd800 && code <= 0xdbff) {
        const next = text.charCodeAt(i + 1);
        if (!(next >= 0xdc00 && next <= 0xdfff)) return -1;
        bytes += 4;
        ++i;
      } else if (code >= 0xdc00 && code <= 0xdfff) {
        return -1;
      } else {
        bytes += 3;
      }
    }
    return bytes;
  }

  function trimAscii(text) {
    let first = 0;
    let last = text.length;
    while (first < last && isAsciiSpace(text.charCodeAt(first))) ++first;
    while (last > first && isAsciiSpace(text.charCodeAt(last - 1))) --last;
    return text.slice(first, last);
  }

  // Four decimal parts of 0-255 without leading zeros, as the C library's inet_pton reads them.
  function isIPv4(text) {
    const parts = text.split('.');
    return parts.length === 4 &&
           parts.every((part) => /^(0|[1-9][0-9]{0,2})$/.test(part) && Number(part) <= 255);
  }

  // An IPv6 address as inet_pton(AF_INET6) accepts it: groups of 1-4 hex digits, at most one
  // "::" standing for at least one group, and an IPv4 address as the last 32 bits.
  function isIPv6(text) {
    if (text === '' || (text.startsWith(':') && !text.startsWith('::'))) return false;
    const halves = text.split('::');
    if (halves.length > 2) return false;
    const groups = (half) => (half === '' ? [] : half.split(':'));
    const head = groups(halves[0]);
    const tail = halves.length === 2 ? groups(halves[1]) : [];
    const all = head.concat(tail);
    let words = 0;
    for (let i = 0; i < all.length; ++i) {
      const last = i === all.length - 1;
      if (last && all[i].includes('.') && (halves.length === 1 || tail.length > 0)) {
        if (!isIPv4(all[i])) return false;
        words += 2;
      } else if (/^[0-9a-fA-F]{1,4}$/.test(all[i])) {
        words += 1;
      } else {
        return false;
      }
    }
    return halves.length === 2 ? words < 8 : words === 8;
  }

  /// A host text as a person may write it, made usable as the plugin does: the ASCII white space
  /// around it trimmed, one pair of enclosing brackets removed. {host} when usable, else {error}
  /// naming the panel's text for why: addressEmpty, addressTooLong, addressInvalid (white space
  /// or one of "/?#@"), addressControl (a control character or broken text), addressBrackets
  /// (a bracket left), addressColon (a ':' outside an IPv6 address).
  ///
  ///   " 192.168.1.20 " -> {host: "192.168.1.20"}   "[::1]" -> {host: "::1"}
  ///   "a:b" -> {error: "addressColon"}   "user@host" -> {error: "addressInvalid"}
  function normalizeHost(text) {
    let host = trimAscii(String(text));
    if (host.length >= 2 && host.startsWith('[') && host.endsWith(']')) {
      host = host.slice(1, -1);
    }
    if (host === '') return {error: 'addressEmpty'};
    const bytes = utf8Length(host);
    if (bytes < 0) return {error: 'addressControl'};
    if (bytes > kMaxHostBytes) return {error: 'addressTooLong'};
    for (let i = 0; i < host.length; ++i) {
      const code = host.charCodeAt(i);
      if (isAsciiSpace(code)) return {error: 'addressInvalid'};
      if (code < 0x20 || code === 0x7f) return {error: 'addressControl'};
    }
    if (/[[\]]/.test(host)) return {error: 'addressBrackets'};
    if (/[/?#@]/.test(host)) return {error: 'addressInvalid'};
    if (host.includes(':')) {
      // Only an IPv6 address holds a colon; a zone after '%' names an interface.
      const zone = host.indexOf('%');
      if (!isIPv6(zone < 0 ? host : host.slice(0, zone))) return {error: 'addressColon'};
    }
    return {host};
  }

  /// A port as the plugin reads it from the settings: an integer, or a text of one to five
  /// decimal digits, from 1 to 65535; anything else null.
  ///
  ///   4475 -> 4475   "4475" -> 4475   "00080" -> 80   0, "99999", "44a", " 4475", 4.5 -> null
  function parsePort(value) {
    let port = NaN;
    if (typeof value === 'number' && Number.isInteger(value)) {
      port = value;
    } else if (typeof value === 'string' && /^[0-9]{1,5}$/.test(value)) {
      port = Number(value);
    }
    return port >= 1 && port <= 65535 ? port : null;
  }

  /// A "host:port" typed into the address field, split: {host, port} when the whole text is not
  /// a usable host but a usable host and port joined by ':' ("192.168.1.20:4475",
  /// "[fe80::1]:4475", "host.local:4475"); else null. An IPv6 address without brackets is never
  /// split: "fe80::1:4475" is an address of its own.
  function splitHostPort(text) {
    const whole = trimAscii(String(text));
    if (normalizeHost(whole).host !== undefined) return null;
    let hostText;
    let portText;
    const bracketed = /^(\[[^\]]*\]):([^:]*)$/.exec(whole);
    if (bracketed) {
      [, hostText, portText] = bracketed;
    } else {
      const colon = whole.indexOf(':');
      if (colon <= 0 || colon !== whole.lastIndexOf(':')) return null;
      hostText = whole.slice(0, colon);
      portText = whole.slice(colon + 1);
    }
    const host = normalizeHost(hostText).host;
    const port = parsePort(portText);
    return host === undefined || port === null ? null : {host, port};
  }

  return {utf8Length, trimAscii, normalizeHost, parsePort, splitHostPort};
})();

if (typeof module !== 'undefined') {
  module.exports = tarnAddress;
}
