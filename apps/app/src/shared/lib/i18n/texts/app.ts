import type { NamespaceTexts } from './types';

export const app: NamespaceTexts = {
  'app.aria.mode': ['App mode', 'Режим приложения'],
  'app.aria.transport': ['Playback transport', 'Управление воспроизведением'],
  'app.aria.learnSubmode': ['Learn submode', 'Вид обучения'],
  'app.aria.playbackStage': ['Playback stage', 'Область воспроизведения'],
  'app.aria.sessionScore': ['Session score', 'Счёт занятия'],
  'app.aria.sessionSummary': ['Session summary', 'Итоги занятия'],
  'app.mode.learn': ['Learn', 'Обучение'],
  'app.mode.free': ['Free', 'Свободная игра'],
  'app.mode.library': ['Library', 'Библиотека'],
  'app.mode.search': ['Search', 'Поиск'],
  'app.learn.notes': ['Notes', 'Ноты'],
  'app.learn.chords': ['Chords', 'Аккорды'],
  'app.learn.midi': ['MIDI', 'MIDI'],
  'app.learn.back': ['Back', 'Назад'],
  'app.learn.hub.aria': ['Choose learn mode', 'Выбор режима обучения'],
  'app.learn.hub.midi': ['MIDI file', 'MIDI-файл'],
  'app.meta.learnNotes': ['Play the highlighted key', 'Сыграйте подсвеченную клавишу'],
  'app.meta.learnChords': ['Play all highlighted keys', 'Сыграйте все подсвеченные клавиши'],
  'app.meta.emptyMidi': ['No MIDI loaded', 'MIDI не загружен'],
  'app.meta.playback': [
    '{name} · {bpm} BPM · {current}s / {duration}s',
    '{name} · {bpm} уд/мин · {current}с / {duration}с'
  ],
  'app.meta.playbackCompact': ['{current}s / {duration}s · {bpm} BPM', '{current}с / {duration}с · {bpm} уд/мин'],
  'app.empty.midi.open': ['Open MIDI', 'Открыть MIDI'],
  'app.page.failed': ['This view could not be shown.', 'Не удалось показать этот экран.'],
  'app.page.retry': ['Try again', 'Попробовать снова'],
  'app.page.toLearn': ['Go to Learn', 'Перейти к обучению'],
  'app.toolbar.openMidi': ['Open MIDI', 'Открыть MIDI'],
  'app.toolbar.play': ['Play', 'Играть'],
  'app.toolbar.pause': ['Pause', 'Пауза'],
  'app.toolbar.reset': ['Reset', 'Сброс'],
  'app.toolbar.settings': ['Settings', 'Настройки'],
  'app.toolbar.sound': ['Sound settings', 'Настройки звука'],
  'app.toolbar.connect': ['Connect', 'Подключить'],
  'app.toolbar.connect.connecting': ['Connecting', 'Подключение'],
  'app.toolbar.connect.connected': ['Connected', 'Подключено'],
  'app.score.live': [
    'Correct {correct} · Wrong {wrong} · Misses {misses}',
    'Верно {correct} · неверно {wrong} · пропуски {misses}'
  ],
  'app.score.summaryPrefix': ['Session summary —', 'Итог —'],
  'app.hint.waitKeys': ['Press the highlighted keys to continue', 'Нажмите подсвеченные клавиши, чтобы продолжить'],
  'app.hint.audioBlocked': ['Sound blocked — open Sound settings', 'Звук заблокирован — откройте «Настройки звука»'],
  'app.hint.nativeAudioFailed': [
    'Native audio failed to start — open Sound settings or check system output / PipeWire.',
    'Встроенный звук не запустился — откройте «Настройки звука» или проверьте системный вывод / PipeWire.'
  ],
  'app.hint.nativeAudioFailed.mobile': [
    'Device audio failed to start — open Sound settings (try HTML or Web Audio), then tap Play.',
    'Звук устройства не запустился — откройте «Настройки звука» (попробуйте HTML или Web Audio), затем нажмите «Играть».'
  ],
  'app.hint.connectForPianoFile': [
    'Connect MIDI (BLE or USB) to send the file to the instrument',
    'Подключите MIDI (BLE или USB), чтобы отправить файл на инструмент'
  ],
  'app.hint.connectForPianoFile.bleOnly': [
    'Connect BLE MIDI to send the file to the instrument',
    'Подключите BLE MIDI, чтобы отправить файл на инструмент'
  ],
  'app.hint.rotateLandscape': ['Rotate the device to landscape', 'Поверните устройство горизонтально'],
  'app.error.pianoOut': ['Piano OUT: {message}', 'Выход на пианино: {message}'],
  'app.error.pianoSendFailed': ['Piano MIDI send failed', 'Не удалось отправить MIDI на пианино'],
  'app.error.loadMidi': ['Failed to load MIDI', 'Не удалось загрузить MIDI'],
  'app.error.loadFixture': ['Failed to load fixture ({status})', 'Не удалось загрузить демо-файл ({status})'],
  'app.error.soundOutput': [
    'The sound output could not be opened. Check that a speaker or headphones are connected and not used by another program, then choose the output again in Settings → Sound.',
    'Не удалось открыть звуковой выход. Проверьте, что колонки или наушники подключены и не заняты другой программой, и снова выберите выход в «Настройки → Звук».'
  ]
};
