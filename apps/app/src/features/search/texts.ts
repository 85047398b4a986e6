import type { NamespaceTexts } from '$shared/lib/i18n';

export const search: NamespaceTexts = {
  'search.aria': ['MIDI search', 'Поиск MIDI'],
  'search.aria.results': ['Search results', 'Результаты поиска'],
  'search.label': ['Song name or YouTube URL', 'Название песни или ссылка на YouTube'],
  'search.label.lite': ['Song name', 'Название песни'],
  'search.placeholder': ['Song name or YouTube URL…', 'Название песни или ссылка на YouTube…'],
  'search.placeholder.lite': ['Song name…', 'Название песни…'],
  'search.clear': ['Clear search', 'Очистить поиск'],
  'search.searching': ['Searching…', 'Поиск…'],
  'search.stillSearching': ['Still searching…', 'Всё ещё ищем…'],
  'search.idleHint': [
    'Type to search {sources}, or paste a YouTube link',
    'Введите запрос для поиска в {sources} или вставьте ссылку на YouTube'
  ],
  'search.idleHint.noLink': ['Type to search {sources}', 'Введите запрос для поиска в {sources}'],
  'search.sources.andOr': ['and/or', 'и/или'],
  'search.sources.and': ['and', 'и'],
  'search.noResults': ['No results', 'Ничего не найдено'],
  'search.showing.one': ['Showing {count} result', 'Результатов: {count}'],
  'search.showing.other': ['Showing {count} results', 'Результатов: {count}'],
  'search.loadMore': ['Load more', 'Показать ещё'],
  'search.loading': ['Loading…', 'Загрузка…'],
  'search.selected': ['Selected: {title} ({source})', 'Выбрано: {title} ({source})'],
  // The English must name the same screen as the Russian and the finished-conversion status.
  'search.open': ['Open in Learn · MIDI', 'Открыть в «Обучение · MIDI»'],
  'search.opening': ['Opening…', 'Открытие…'],
  'search.downloading': ['Downloading…', 'Загрузка…'],
  'search.fromSaved': ['Opened from library', 'Открыто из библиотеки'],
  'search.downloaded': ['Downloaded and saved', 'Загружено и сохранено'],
  'search.itemMeta': ['{source}', '{source}'],
  'search.error.emptyQuery': ['Enter a search query', 'Введите поисковый запрос'],
  'search.error.noSources': ['Enable at least one search source', 'Включите хотя бы один источник поиска'],
  'search.error.sourcesOffline': [
    'No connection to {sources} — check the internet connection and try again.',
    'Нет связи с {sources} — проверьте подключение к интернету и повторите поиск.'
  ],
  'search.error.sourcesFailed': [
    '{sources} did not answer — try again later.',
    'Нет ответа от {sources} — повторите поиск позже.'
  ],
  'search.error.openOffline': [
    'Could not download this song — check the internet connection and try again.',
    'Не удалось скачать эту песню — проверьте подключение к интернету и попробуйте снова.'
  ],
  'search.error.openFailed': [
    'Could not download this song — the site did not answer. Try again later.',
    'Не удалось скачать эту песню — сайт не ответил. Попробуйте позже.'
  ],
  'search.error.openSave': [
    'Could not save this song to the library — check that the disk has free space and try again.',
    'Не удалось сохранить песню в библиотеку — проверьте, что на диске есть место, и попробуйте снова.'
  ],
  'search.youtube.aria': ['YouTube to MIDI', 'YouTube в MIDI'],
  'search.youtube.convertTitle': ['Convert YouTube', 'Конвертация с YouTube'],
  'search.youtube.convert': ['Convert', 'Конвертировать'],
  'search.youtube.cancel': ['Cancel', 'Отмена'],
  'search.youtube.retry': ['Retry', 'Повторить'],
  'search.youtube.resultTitle': ['YouTube · {id}', 'YouTube · {id}'],
  'search.youtube.itemMeta': ['YouTube', 'YouTube'],
  'search.youtube.itemMetaChannel': ['YouTube · {channel}', 'YouTube · {channel}'],
  'search.youtube.unavailable': ['Not available on this device', 'Недоступно на этом устройстве'],
  'search.youtube.searchUnavailable': [
    'YouTube results are not available on this device',
    'Результаты YouTube недоступны на этом устройстве'
  ],
  'search.youtube.urlLabel': ['YouTube URL', 'Ссылка на YouTube'],
  'search.youtube.urlPlaceholder': ['https://www.youtube.com/watch?v=…', 'https://www.youtube.com/watch?v=…'],
  'search.youtube.engine.aria': ['Conversion engine', 'Движок конвертации'],
  'search.youtube.engine.tfjs': ['Basic Pitch (TF.js)', 'Basic Pitch (TF.js)'],
  'search.youtube.engine.ort': ['Basic Pitch (ONNX Web)', 'Basic Pitch (ONNX Web)'],
  'search.youtube.engine.transkun': ['Transkun (ONNX Web)', 'Transkun (ONNX Web)'],
  'search.youtube.engine.unknown': ['Unknown engine', 'Неизвестный движок'],
  'search.youtube.hint': [
    'Solo / tutorial piano works best — result is approximate.',
    'Лучше всего подходят сольные / обучающие фортепианные ролики — результат приблизительный.'
  ],
  'search.youtube.hintStandalone': [
    'Solo / tutorial piano works best — approximate. Engine: Settings → Search.',
    'Лучше всего подходят сольные / обучающие фортепианные ролики — результат приблизительный. Движок: Настройки → Поиск.'
  ],
  'search.youtube.status.queued': ['Queued…', 'В очереди…'],
  'search.youtube.status.fetching': ['Downloading audio…', 'Загрузка аудио…'],
  'search.youtube.status.fetchingPct': ['Downloading audio… {pct}%', 'Загрузка аудио… {pct}%'],
  'search.youtube.status.fetchTools': ['Preparing tools…', 'Подготовка инструментов…'],
  'search.youtube.status.fetchProbe': ['Checking video…', 'Проверка ролика…'],
  'search.youtube.status.fetchExtract': ['Preparing audio…', 'Подготовка аудио…'],
  'search.youtube.status.preparing': ['Preparing audio…', 'Подготовка аудио…'],
  'search.youtube.status.preparingEngine': ['Preparing engine…', 'Подготовка движка…'],
  'search.youtube.status.preparingEnginePct': ['Preparing engine… {pct}%', 'Подготовка движка… {pct}%'],
  'search.youtube.status.downloadingEngine': ['Downloading engine…', 'Загрузка движка…'],
  'search.youtube.status.downloadingEnginePct': ['Downloading engine… {pct}%', 'Загрузка движка… {pct}%'],
  'search.youtube.status.transcribing': ['Converting to MIDI…', 'Конвертация в MIDI…'],
  'search.youtube.status.transcribingPct': ['Converting to MIDI… {pct}%', 'Конвертация в MIDI… {pct}%'],
  'search.youtube.status.savingMidi': ['Saving MIDI…', 'Сохранение MIDI…'],
  'search.youtube.status.done': [
    'Opened in Learn · MIDI (approximate)',
    'Открыто в «Обучение · MIDI» (приблизительно)'
  ],
  'search.youtube.status.error': ['Conversion failed', 'Ошибка конвертации'],
  'search.youtube.eta.seconds': ['~{n} s', '~{n} с'],
  'search.youtube.eta.minutes': ['~{n} min', '~{n} мин'],
  'search.youtube.error.parse': ['MIDI from YouTube could not be opened', 'Не удалось открыть MIDI из YouTube'],
  'search.youtube.error.parseWithReason': [
    'MIDI from YouTube could not be opened: {message}',
    'Не удалось открыть MIDI из YouTube: {message}'
  ],
  'search.youtube.error.urlEmpty': ['Paste a YouTube link', 'Вставьте ссылку на YouTube'],
  'search.youtube.error.urlInvalid': ['Enter a valid YouTube link', 'Введите правильную ссылку на YouTube'],
  'search.youtube.error.tooLong': ['Video is too long (max 15 minutes)', 'Ролик слишком длинный (макс. 15 минут)'],
  'search.youtube.error.live': [
    'Live streams and premieres are not supported',
    'Трансляции и премьеры не поддерживаются'
  ],
  'search.youtube.error.private': ['This video is private', 'Это закрытый ролик'],
  'search.youtube.error.ageRestricted': [
    'This video is age-restricted and cannot be downloaded',
    'У ролика возрастное ограничение, его нельзя загрузить'
  ],
  'search.youtube.error.unavailable': ['This video is unavailable', 'Ролик недоступен'],
  'search.youtube.error.network': ['Network error while contacting YouTube', 'Ошибка сети при обращении к YouTube'],
  'search.youtube.error.platform': [
    'YouTube to MIDI is not available on this device',
    'YouTube в MIDI недоступно на этом устройстве'
  ],
  'search.youtube.error.tools': [
    'YouTube tools are missing — run /usr/lib/keyloft/fetch-video-tools to install them',
    'Нет инструментов для YouTube — установите их командой /usr/lib/keyloft/fetch-video-tools'
  ],
  'search.youtube.error.amtEmpty': ['No notes detected in the audio', 'В аудио не найдено ни одной ноты'],
  'search.youtube.error.amtEngine': ['Could not load the conversion engine', 'Не удалось загрузить движок конвертации'],
  'search.youtube.error.failed': ['YouTube conversion failed', 'Не удалось сконвертировать ролик с YouTube'],
  'search.youtube.error.cacheClearFailed': ['Could not clear YouTube cache', 'Не удалось очистить кеш YouTube']
};
