import type { NamespaceTexts } from '$shared/lib/i18n';

export const library: NamespaceTexts = {
  'library.aria': ['Saved MIDI', 'Сохранённые MIDI'],
  'library.loading': ['Loading…', 'Загрузка…'],
  'library.pick.aria': ['Pick a saved MIDI', 'Выберите сохранённый MIDI'],
  'library.pick.title': ['Choose MIDI', 'Выбор MIDI'],
  'library.saved.aria': ['Saved MIDI', 'Сохранённые MIDI'],
  'library.saved.heading': ['Saved', 'Сохранённые'],
  'library.saved.empty': [
    'No saved MIDI yet — add via + (YouTube, Search, Record, or device)',
    'Сохранённых MIDI пока нет — добавьте через + (YouTube, поиск, запись или устройство)'
  ],
  'library.saved.empty.lite': [
    'No saved MIDI yet — add via + (Search, Record, or device)',
    'Сохранённых MIDI пока нет — добавьте через + (поиск, запись или устройство)'
  ],
  'library.saved.empty.add': ['Add', 'Добавить'],
  'library.saved.empty.search': ['Search', 'Поиск'],
  'library.saved.itemMeta': ['{source}', '{source}'],
  'library.saved.itemMetaEngine': ['{source} · {engine}', '{source} · {engine}'],
  'library.saved.youtubeFallback': ['YouTube · {id}', 'YouTube · {id}'],
  'library.saved.source.local': ['Device', 'Устройство'],
  'library.saved.source.recorded': ['Recorded', 'Запись'],
  'library.saved.source.converted': ['Converted', 'Сконвертировано'],
  'library.filter.aria': ['Filter and sort saved MIDI', 'Фильтр и сортировка сохранённых MIDI'],
  'library.filter.title': ['Title', 'Название'],
  'library.filter.titlePlaceholder': ['Filter by title', 'Фильтр по названию'],
  'library.filter.empty': [
    'No matches — try another title or source',
    'Ничего не найдено — попробуйте другое название или источник'
  ],
  'library.filter.empty.reset': ['Show all', 'Показать все'],
  'library.filter.source.aria': ['Source', 'Источник'],
  'library.filter.source.all': ['All', 'Все'],
  'library.filter.source.youtube': ['YouTube', 'YouTube'],
  'library.filter.source.bitmidi': ['BitMidi', 'BitMidi'],
  'library.filter.source.archive': ['Archive', 'Archive'],
  'library.filter.source.local': ['Device', 'Устройство'],
  'library.filter.source.recorded': ['Recorded', 'Записи'],
  'library.filter.sort': ['Sort', 'Сортировка'],
  'library.filter.sort.open': ['Open sort list', 'Открыть список сортировки'],
  'library.filter.sort.openedAtDesc': ['Recently opened', 'Недавно открытые'],
  'library.filter.sort.titleAsc': ['Title A–Z', 'Название А–Я'],
  'library.filter.sort.titleDesc': ['Title Z–A', 'Название Я–А'],
  'library.saved.actions': ['Saved MIDI actions', 'Действия с сохранённым MIDI'],
  'library.saved.opening': ['Opening…', 'Открытие…'],
  'library.saved.learn': ['Learn', 'Учить'],
  'library.saved.delete': ['Delete', 'Удалить'],
  'library.saved.deleted': ['Removed from library', 'Удалено из библиотеки'],
  'library.saved.undo': ['Undo', 'Отменить'],
  'library.saved.deleteFailed': ['Could not delete saved MIDI', 'Не удалось удалить сохранённый MIDI'],
  'library.saved.export': ['Export', 'Экспорт'],
  'library.saved.exporting': ['Exporting…', 'Экспорт…'],
  'library.saved.exportedTo': ['Exported {file} to {folder}', 'Файл {file} экспортирован в папку {folder}'],
  'library.saved.exportFailed': ['Could not export MIDI', 'Не удалось экспортировать MIDI'],
  'library.saved.exportFailedIn': [
    'Could not export MIDI to {folder}',
    'Не удалось экспортировать MIDI в папку {folder}'
  ],
  'library.saved.exportFailedWhy': [
    'Could not export MIDI to {folder} — {reason}',
    'Не удалось экспортировать MIDI в папку {folder} — {reason}'
  ],
  'library.saved.writeError.noPermission': ['no permission to write there', 'нет прав на запись'],
  'library.saved.writeError.readOnly': ['the disk is read-only', 'диск только для чтения'],
  'library.saved.writeError.diskFull': ['the disk is full', 'на диске нет места'],
  'library.saved.writeError.noFolder': ['the folder no longer exists', 'папки больше нет'],
  'library.add.fab': ['Add to library', 'Добавить в библиотеку'],
  'library.add.title': ['Add', 'Добавить'],
  'library.add.back': ['Back', 'Назад'],
  'library.add.youtube': ['YouTube', 'YouTube'],
  'library.add.youtube.stepTitle': ['YouTube URL', 'Ссылка на YouTube'],
  'library.add.youtube.disabled': ['Not available on this device', 'Недоступно на этом устройстве'],
  'library.add.search': ['Search', 'Поиск'],
  'library.add.record': ['Record', 'Запись'],
  'library.add.record.hint': ['Opens Free mode to record MIDI', 'Открывает «Свободную игру» для записи MIDI'],
  'library.add.open': ['Open from device', 'Открыть с устройства'],
  'library.add.open.error.extension': [
    'Please choose a MIDI (.mid/.midi) or audio file (wav/mp3/m4a/ogg)',
    'Выберите MIDI (.mid/.midi) или аудио (wav/mp3/m4a/ogg)'
  ],
  'library.add.open.error.tooLong': ['Audio is too long (max 15 minutes)', 'Аудио слишком длинное (макс. 15 минут)'],
  'library.add.open.error.decode': ['Could not decode this audio file', 'Не удалось прочитать этот аудиофайл'],
  'library.add.open.error.amtEmpty': ['No notes detected in the audio', 'В аудио не найдено ни одной ноты'],
  'library.add.open.error.cancelled': ['Conversion cancelled', 'Конвертация отменена'],
  'library.add.open.error.failed': ['Could not convert audio to MIDI', 'Не удалось сконвертировать аудио в MIDI'],
  'library.add.open.error.network': [
    'Could not reach the server. Check your connection.',
    'Сервер недоступен. Проверьте подключение к интернету.'
  ],
  'library.error.savedEmpty': ['Saved MIDI is empty', 'Сохранённый MIDI пуст'],
  'library.error.parse': ['Failed to parse MIDI', 'Не удалось разобрать MIDI'],
  'library.error.parseWithReason': ['Failed to parse MIDI: {message}', 'Не удалось разобрать MIDI: {message}'],
  'library.error.fault.notMidi': ['it is not a MIDI file', 'это не MIDI-файл'],
  'library.error.fault.truncated': ['the file is cut short', 'файл обрезан'],
  'library.error.fault.unsupported': [
    'this kind of MIDI file is not supported',
    'такой вид MIDI-файлов не поддерживается'
  ],
  'library.error.fault.damaged': ['the file is damaged', 'файл повреждён'],
  'library.error.percussionOnly': [
    'This MIDI file holds only drums: there is no part to play',
    'В этом MIDI-файле только ударные: играть нечего'
  ]
};
