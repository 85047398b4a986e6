import { describe, expect, it } from 'vitest';
import { formatMessage, messageCatalog, NAMESPACES } from './catalog';
import { SETTINGS_SECTIONS, SETTINGS_PAGE_SECTIONS, settingsSectionOrRoot } from './sections';

const en = messageCatalog.en;
const ru = messageCatalog.ru;
const placeholders = (text: string) => [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]);

describe('catalogue shape', () => {
  it('holds the same 461 keys in both locales, split over the namespaces as expected', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ru).sort());
    const counts = Object.fromEntries(NAMESPACES.map((ns) => [ns, 0]));
    for (const key of Object.keys(en)) counts[key.split('.')[0]]++;
    expect(counts).toEqual({
      app: 48,
      settings: 108,
      midi: 48,
      library: 75,
      search: 85,
      learn: 52,
      free: 22,
      ui: 8,
      feedback: 15
    });
    expect(Object.keys(en)).toHaveLength(461);
  });

  it('uses well-formed keys of two to five lower-camel segments', () => {
    const bad = Object.keys(en).filter((k) => !/^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*){1,4}$/.test(k));
    expect(bad).toEqual([]);
  });

  it('gives every key the same placeholders in both locales, each at most once, with braces used for nothing else', () => {
    const problems: string[] = [];
    for (const key of Object.keys(en)) {
      for (const text of [en[key], ru[key]]) {
        const names = placeholders(text);
        if (names.some((n) => !/^[A-Za-z]+$/.test(n))) problems.push(`${key}: odd placeholder in ${text}`);
        if (new Set(names).size !== names.length) problems.push(`${key}: repeated placeholder`);
        if (text.replace(/\{[A-Za-z]+\}/g, '').match(/[{}]/)) problems.push(`${key}: stray brace`);
      }
      if (placeholders(en[key]).sort().join() !== placeholders(ru[key]).sort().join())
        problems.push(`${key}: placeholders differ`);
    }
    expect(problems).toEqual([]);
  });

  it('has a key for every value of the indexed families', () => {
    const families: Record<string, string[]> = {
      'app.mode.': ['learn', 'free', 'library', 'search'],
      'app.learn.': ['notes', 'chords', 'midi'],
      'app.toolbar.connect.': ['connecting', 'connected'],
      'settings.nav.': [...SETTINGS_SECTIONS],
      'settings.theme.': ['system', 'light', 'dark'],
      'settings.language.': ['system', 'en', 'ru'],
      'settings.about.updates.track.': ['release', 'latest', 'nightly'],
      'settings.about.developer.server.': ['stg', 'prod'],
      'midi.connect.transport.': ['ble', 'usb'],
      'midi.connect.state.': ['disconnected', 'connecting', 'connected'],
      'free.beauty.': ['harsh', 'neutral', 'sweet'],
      'library.error.fault.': ['notMidi', 'truncated', 'unsupported', 'damaged']
    };
    const missing = Object.entries(families).flatMap(([prefix, values]) =>
      values.map((v) => prefix + v).filter((k) => !(k in en) || !(k in ru))
    );
    expect(missing).toEqual([]);
    expect('app.toolbar.connect' in en).toBe(true);
  });
});

describe('typography', () => {
  const texts = Object.entries(en)
    .map(([k, t]) => ({ key: k, locale: 'en', text: t }))
    .concat(Object.entries(ru).map(([k, t]) => ({ key: k, locale: 'ru', text: t })));

  it.each([
    ['is not empty and has no blank at either end', (t: string) => t.length > 0 && t === t.trim()],
    ['uses the ellipsis character, never three dots', (t: string) => !t.includes('...')],
    ['puts an em dash between blanks', (t: string) => !/(\S—|—(?! ))/.test(t.replace(/ —$/, ' — '))],
    ['writes ranges with an en dash without blanks', (t: string) => !/ –|– /.test(t)],
    ['separates status parts with a blank, a middle dot and a blank', (t: string) => !/(\S·|·\S)/.test(t)],
    ['never uses a spaced hyphen as a dash', (t: string) => !/ - /.test(t)],
    ['holds no mark-up', (t: string) => !/<[a-z/]/i.test(t)]
  ])('every text %s', (_rule, ok) => {
    expect(texts.filter((x) => !ok(x.text)).map((x) => `${x.locale} ${x.key}: ${x.text}`)).toEqual([]);
  });

  it('ends only the summary prefix in a dash', () => {
    const ending = texts.filter((x) => x.text.endsWith('—')).map((x) => `${x.locale} ${x.key}`);
    expect(ending).toEqual(['en app.score.summaryPrefix', 'ru app.score.summaryPrefix']);
  });

  it('uses the typographic apostrophe in English except in the engine hint', () => {
    const plain = Object.entries(en)
      .filter(([, t]) => t.includes("'"))
      .map(([k]) => k);
    expect(plain).toEqual(['settings.engine.hint']);
    expect(en['settings.about.updates.upToDate']).toBe('You’re up to date');
  });

  it('quotes with guillemets and no straight quotes in Russian', () => {
    expect(
      Object.entries(ru)
        .filter(([, t]) => /["'“”]/.test(t))
        .map(([k]) => k)
    ).toEqual([]);
    expect(Object.entries(ru).filter(([, t]) => (t.match(/«/g)?.length ?? 0) !== (t.match(/»/g)?.length ?? 0))).toEqual(
      []
    );
  });

  it('writes seconds without a blank in playback lines and with one in time-left texts', () => {
    expect(en['app.meta.playback']).toContain('{current}s / {duration}s');
    expect(ru['app.meta.playback']).toContain('{current}с / {duration}с');
    expect(ru['app.meta.playbackCompact']).toContain('{current}с / {duration}с');
    expect(en['search.youtube.eta.seconds']).toBe('~{n} s');
    expect(ru['search.youtube.eta.seconds']).toBe('~{n} с');
  });
});

describe('texts other screens rely on', () => {
  it.each([
    [
      'app.meta.playback',
      '{name} · {bpm} BPM · {current}s / {duration}s',
      '{name} · {bpm} уд/мин · {current}с / {duration}с'
    ],
    [
      'app.score.live',
      'Correct {correct} · Wrong {wrong} · Misses {misses}',
      'Верно {correct} · неверно {wrong} · пропуски {misses}'
    ],
    ['app.score.summaryPrefix', 'Session summary —', 'Итог —'],
    ['app.mode.learn', 'Learn', 'Обучение'],
    ['app.mode.free', 'Free', 'Свободная игра'],
    ['settings.nav.free', 'Free', 'Свободная игра'],
    ['settings.nav.sound', 'Sound', 'Звук'],
    ['settings.language.system', 'System', 'Как в системе'],
    ['settings.language.en', 'English', 'English'],
    ['settings.language.ru', 'Русский', 'Русский'],
    ['settings.theme.system', 'System', 'Системная'],
    ['settings.about.updates.track.release', 'Stable', 'Стабильная'],
    ['ui.size.mb', '{n} MB', '{n} МБ'],
    ['settings.about.updates.progress', 'Downloading… {percent}%', 'Загрузка… {percent}%'],
    [
      'settings.engine.hint',
      "Native — app's built-in synth (recommended). HTML — if sound is flaky over Bluetooth. Web Audio — try for lower latency.",
      null
    ],
    ['settings.device.ble', 'Live MIDI → speakers', null],
    ['midi.connect.refreshPorts', 'Refresh ports', 'Обновить порты'],
    ['midi.connect.scanning', 'Scanning…', null],
    ['midi.connect.state.connecting', 'connecting', 'подключается'],
    ['midi.connect.header', '{transport} MIDI · {state}', '{transport} MIDI · {state}'],
    ['library.filter.sort.titleAsc', 'Title A–Z', null],
    [
      'library.add.open.error.extension',
      'Please choose a MIDI (.mid/.midi) or audio file (wav/mp3/m4a/ogg)',
      'Выберите MIDI (.mid/.midi) или аудио (wav/mp3/m4a/ogg)'
    ],
    ['search.showing.one', 'Showing {count} result', 'Результатов: {count}'],
    ['search.showing.other', 'Showing {count} results', 'Результатов: {count}'],
    ['search.open', 'Open in Learn · MIDI', 'Открыть в «Обучение · MIDI»'],
    [
      'search.youtube.status.done',
      'Opened in Learn · MIDI (approximate)',
      'Открыто в «Обучение · MIDI» (приблизительно)'
    ],
    [
      'search.youtube.hintStandalone',
      'Solo / tutorial piano works best — approximate. Engine: Settings → Search.',
      null
    ],
    ['search.youtube.error.tooLong', 'Video is too long (max 15 minutes)', 'Ролик слишком длинный (макс. 15 минут)'],
    ['search.youtube.eta.minutes', '~{n} min', '~{n} мин'],
    ['search.sources.andOr', 'and/or', 'и/или'],
    ['learn.notes.correct', 'Correct {n}', 'Верно {n}'],
    ['learn.midi.loop.range', 'Loop {start}–{end}', 'Повтор {start}–{end}'],
    ['free.beauty', 'Beauty {score} · {level}', 'Созвучность {score} · {level}'],
    ['free.record.rec', 'REC', 'Идёт запись'],
    [
      'ui.roll.aria',
      'Falling notes from MIDI {start} to {end}, playhead at {time}s',
      'Падающие ноты MIDI {start}–{end}, позиция {time} с'
    ],
    ['ui.keyboard.key', '{note}', '{note}'],
    ['feedback.success', 'Thanks. We received your message.', 'Спасибо. Сообщение получено.']
  ])('%s', (key, english, russian) => {
    expect(en[key]).toBe(english);
    if (russian !== null) expect(ru[key]).toBe(russian);
  });
});

describe('texts shared by both languages', () => {
  // Names, codes and formats that read the same in Russian.
  const shared = [
    'app.learn.midi',
    'settings.about.developer.server.stg',
    'settings.about.developer.server.prod',
    'settings.language.en',
    'settings.language.ru',
    'settings.engine.html',
    'settings.engine.webaudio',
    'midi.connect.header',
    'midi.connect.transport.ble',
    'midi.connect.transport.usb',
    'midi.connect.meta.rssi',
    'midi.connect.meta.midi',
    'library.saved.itemMeta',
    'library.saved.itemMetaEngine',
    'library.saved.youtubeFallback',
    'library.filter.source.youtube',
    'library.filter.source.bitmidi',
    'library.filter.source.archive',
    'library.add.youtube',
    'search.itemMeta',
    'search.youtube.resultTitle',
    'search.youtube.itemMeta',
    'search.youtube.itemMetaChannel',
    'search.youtube.urlPlaceholder',
    'search.youtube.engine.tfjs',
    'search.youtube.engine.ort',
    'search.youtube.engine.transkun',
    'ui.keyboard.key'
  ];

  it('keeps these 28 texts identical', () => {
    expect(shared).toHaveLength(28);
    expect(shared.filter((k) => !(k in en) || en[k] !== ru[k])).toEqual([]);
  });

  it('names each mode the same on its tab and in the settings, in both languages', () => {
    for (const mode of ['learn', 'free', 'library', 'search']) {
      expect([en[`settings.nav.${mode}`], ru[`settings.nav.${mode}`]]).toEqual([
        en[`app.mode.${mode}`],
        ru[`app.mode.${mode}`]
      ]);
    }
  });

  it('names each language in its own language', () => {
    expect([en['settings.language.en'], en['settings.language.ru']]).toEqual(['English', 'Русский']);
  });
});

describe('formatMessage', () => {
  it('falls back to English for an unknown locale and to the key for an unknown key', () => {
    expect(formatMessage('ru', 'settings.nav.sound')).toBe('Звук');
    expect(formatMessage('de', 'settings.nav.sound')).toBe('Sound');
    expect(formatMessage('toString', 'settings.nav.sound')).toBe('Sound');
    expect(formatMessage('en', 'no.such.key')).toBe('no.such.key');
    expect(formatMessage('en', 'no.{x}.key', { x: 'such' })).toBe('no.such.key');
    expect(formatMessage('en', 'constructor')).toBe('constructor');
  });

  it('fills placeholders, keeps unfilled ones and ignores unknown parameters', () => {
    expect(formatMessage('en', 'settings.about.updates.available')).toBe('Update available: {version}');
    expect(formatMessage('en', 'settings.about.updates.available', { version: '1.2.3' })).toBe(
      'Update available: 1.2.3'
    );
    expect(formatMessage('en', 'settings.about.updates.progress', { percent: 42 })).toBe('Downloading… 42%');
    expect(formatMessage('en', 'settings.about.updates.progress', { percent: 42, other: 'x' })).toBe(
      'Downloading… 42%'
    );
    expect(formatMessage('en', 'app.meta.playback', { name: 'Etude', bpm: 120, current: 1.5, duration: 30 })).toBe(
      'Etude · 120 BPM · 1.5s / 30s'
    );
    expect(formatMessage('ru', 'app.meta.playback', { name: 'Этюд', bpm: 96 })).toBe(
      'Этюд · 96 уд/мин · {current}с / {duration}с'
    );
  });

  it('picks one of the count pair by the caller, the Russian pair being one text', () => {
    const showing = (locale: string, count: number) =>
      formatMessage(locale, count === 1 ? 'search.showing.one' : 'search.showing.other', { count });
    expect(showing('en', 1)).toBe('Showing 1 result');
    expect(showing('en', 2)).toBe('Showing 2 results');
    expect(showing('en', 0)).toBe('Showing 0 results');
    expect(showing('ru', 1)).toBe('Результатов: 1');
    expect(showing('ru', 5)).toBe('Результатов: 5');
  });
});

describe('settings sections', () => {
  it('lists the sections and their pages in order', () => {
    expect(SETTINGS_SECTIONS).toEqual(['appearance', 'sound', 'piano', 'learn', 'free', 'library', 'search', 'about']);
    expect(SETTINGS_PAGE_SECTIONS).toEqual(['appearance', 'sound', 'piano', 'learn', 'search', 'about']);
  });

  it.each([
    [undefined, 'root'],
    [null, 'root'],
    ['', 'root'],
    ['free', 'root'],
    ['library', 'root'],
    ['bogus', 'root'],
    ['sound', 'sound'],
    ['about', 'about'],
    ['appearance', 'appearance']
  ])('settingsSectionOrRoot(%s) is %s', (section, page) => {
    expect(settingsSectionOrRoot(section)).toBe(page);
  });
});
