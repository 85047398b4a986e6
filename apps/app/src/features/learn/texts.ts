import type { NamespaceTexts } from '$shared/lib/i18n';

export const learn: NamespaceTexts = {
  'learn.notes.aria': ['Learn notes', 'Изучение нот'],
  'learn.notes.aria.score': ['Session score', 'Счёт занятия'],
  'learn.notes.aria.progression': ['Next note style', 'Порядок нот'],
  'learn.notes.correct': ['Correct {n}', 'Верно {n}'],
  'learn.notes.wrong': ['Wrong {n}', 'Неверно {n}'],
  'learn.notes.play': ['Play', 'Играть'],
  'learn.notes.random': ['Random', 'Случайно'],
  'learn.notes.scale': ['Scale', 'Гамма'],
  'learn.notes.skip': ['Skip', 'Пропустить'],
  'learn.notes.reset': ['Reset', 'Сброс'],
  'learn.notes.connectHint': [
    'Connect MIDI (BLE or USB) to play the target note',
    'Подключите MIDI (BLE или USB), чтобы сыграть заданную ноту'
  ],
  'learn.notes.connectHint.bleOnly': [
    'Connect BLE MIDI to play the target note',
    'Подключите BLE MIDI, чтобы сыграть заданную ноту'
  ],
  'learn.notes.feedback.hit': ['Correct — {pitch}', 'Верно — {pitch}'],
  'learn.notes.feedback.wrong': ['Wrong — {pitch}', 'Неверно — {pitch}'],
  'learn.notes.feedback.miss': ['Missed — next note', 'Пропущено — следующая нота'],
  'learn.notes.rangeHint': [
    'Targets: {range} · keyboard shows full range',
    'Диапазон заданий: {range} · на клавиатуре весь диапазон'
  ],
  'learn.notes.rangeHint.targetsOnly': ['Targets: {range}', 'Диапазон заданий: {range}'],
  'learn.chords.aria': ['Learn chords', 'Изучение аккордов'],
  'learn.chords.aria.score': ['Session score', 'Счёт занятия'],
  'learn.chords.correct': ['Correct {n}', 'Верно {n}'],
  'learn.chords.wrong': ['Wrong {n}', 'Неверно {n}'],
  'learn.chords.play': ['Play', 'Играть'],
  'learn.chords.skip': ['Skip', 'Пропустить'],
  'learn.chords.reset': ['Reset', 'Сброс'],
  'learn.chords.connectHint': [
    'Connect MIDI (BLE or USB) to play the target chord',
    'Подключите MIDI (BLE или USB), чтобы сыграть заданный аккорд'
  ],
  'learn.chords.connectHint.bleOnly': [
    'Connect BLE MIDI to play the target chord',
    'Подключите BLE MIDI, чтобы сыграть заданный аккорд'
  ],
  'learn.chords.feedback.hit': ['Correct — {chord}', 'Верно — {chord}'],
  'learn.chords.feedback.wrong': ['Wrong — {pitch}', 'Неверно — {pitch}'],
  'learn.chords.feedback.miss': ['Missed — next chord', 'Пропущено — следующий аккорд'],
  'learn.chords.rangeHint': [
    'Roots: {range} · maj / min / 7 · root position',
    'Основные тоны: {range} · maj / min / 7 · основной вид'
  ],
  'learn.midi.hands.aria': ['Practice hands', 'Руки для занятия'],
  'learn.midi.hands.both': ['Both', 'Обе'],
  'learn.midi.hands.right': ['Right', 'Правая'],
  'learn.midi.hands.left': ['Left', 'Левая'],
  'learn.midi.tempo.aria': ['Practice tempo', 'Темп занятия'],
  'learn.midi.difficulty.aria': ['Difficulty preset', 'Уровень сложности'],
  'learn.midi.difficulty.easy': ['Easy', 'Лёгкий'],
  'learn.midi.difficulty.medium': ['Medium', 'Средний'],
  'learn.midi.difficulty.hard': ['Hard', 'Сложный'],
  'learn.midi.waitForKeys.on': ['Wait for keys: on', 'Ожидание клавиш: вкл.'],
  'learn.midi.loop.aria': ['Phrase loop', 'Повтор фразы'],
  'learn.midi.loop.off': ['Whole piece', 'Вся пьеса'],
  'learn.midi.loop.range': ['Loop {start}–{end}', 'Повтор {start}–{end}'],
  'learn.midi.loop.clear': ['Clear', 'Сбросить'],
  'learn.midi.phrase.prev': ['Previous phrase', 'Предыдущая фраза'],
  'learn.midi.phrase.next': ['Next phrase', 'Следующая фраза'],
  'learn.midi.phrase.label': ['Phrase {n}/{total}', 'Фраза {n}/{total}'],
  'learn.midi.stage.aria': ['Stages', 'Этапы'],
  'learn.midi.stage.label': ['Stage {n}', 'Этап {n}'],
  'learn.midi.practice.open': ['Practice', 'Занятие'],
  'learn.midi.practice.title': ['Practice', 'Занятие'],
  'learn.midi.practice.aria': ['Practice options', 'Параметры занятия']
};
