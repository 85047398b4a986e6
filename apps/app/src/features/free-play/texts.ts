import type { NamespaceTexts } from '$shared/lib/i18n';

export const free: NamespaceTexts = {
  'free.aria': ['Free mode', 'Свободная игра'],
  'free.connectHint': ['Connect MIDI (BLE or USB)', 'Подключите MIDI (BLE или USB)'],
  'free.connectHint.bleOnly': ['Connect BLE MIDI', 'Подключите BLE MIDI'],
  'free.sound.fallback': [
    'Native sound did not start — playing through HTML sound for now. Open Sound settings',
    'Встроенный звук не запустился — пока играет звук HTML. Откройте «Настройки звука»'
  ],
  'free.beauty': ['Beauty {score} · {level}', 'Созвучность {score} · {level}'],
  'free.beauty.harsh': ['harsh', 'жёсткая'],
  'free.beauty.neutral': ['neutral', 'нейтральная'],
  'free.beauty.sweet': ['sweet', 'благозвучная'],
  'free.rangeHint': [
    'No microphone — only MIDI and on-screen keys.',
    'Без микрофона — только MIDI и экранные клавиши.'
  ],
  'free.record.aria': ['MIDI recording', 'Запись MIDI'],
  'free.record.start': ['Record', 'Записать'],
  'free.record.stop': ['Stop', 'Стоп'],
  'free.record.rec': ['REC', 'Идёт запись'],
  'free.record.titlePrefix': ['Recording', 'Запись'],
  'free.record.toast.empty': ['Nothing recorded — no file saved', 'Ничего не записано — файл не сохранён'],
  'free.record.toast.discarded': ['Recording discarded', 'Запись удалена'],
  'free.record.toast.saveFailed': ['Could not save the recording', 'Не удалось сохранить запись'],
  'free.record.toast.exportFailed': ['Could not export the recording', 'Не удалось экспортировать запись'],
  'free.record.saveFailed': [
    'The recording was not saved. It is kept here until you save, export or discard it.',
    'Запись не сохранена. Она останется здесь, пока вы её не сохраните, не экспортируете или не удалите.'
  ],
  'free.record.retry': ['Try again', 'Повторить'],
  'free.record.export': ['Export as file', 'Экспортировать в файл'],
  'free.record.discard': ['Discard', 'Удалить']
};
