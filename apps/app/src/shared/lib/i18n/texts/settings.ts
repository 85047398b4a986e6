import type { NamespaceTexts } from './types';

export const settings: NamespaceTexts = {
  'settings.title': ['Settings', 'Настройки'],
  'settings.close': ['Close settings', 'Закрыть настройки'],
  'settings.back': ['Back', 'Назад'],
  'settings.nav.appearance': ['Appearance', 'Оформление'],
  'settings.nav.sound': ['Sound', 'Звук'],
  'settings.nav.piano': ['Piano', 'Пианино'],
  'settings.nav.learn': ['Learn', 'Обучение'],
  'settings.nav.free': ['Free', 'Свободная игра'],
  'settings.nav.library': ['Library', 'Библиотека'],
  'settings.nav.search': ['Search', 'Поиск'],
  'settings.nav.about': ['About', 'О приложении'],
  'settings.about.version': ['Version', 'Версия'],
  'settings.about.updates.trackLabel': ['Track', 'Канал'],
  'settings.about.updates.upToDate': ['You’re up to date', 'Установлена последняя версия'],
  'settings.about.updates.alreadyNewer': ['You already have a newer version', 'У вас уже более новая версия'],
  'settings.about.updates.available': ['Update available: {version}', 'Доступно обновление: {version}'],
  'settings.about.updates.indicator': ['Update available', 'Доступно обновление'],
  'settings.about.updates.update': ['Update {version}', 'Обновить до {version}'],
  'settings.about.updates.updateButton': ['Update', 'Обновить'],
  'settings.about.updates.track.release': ['Stable', 'Стабильная'],
  'settings.about.updates.track.latest': ['Latest', 'Последняя'],
  'settings.about.updates.track.nightly': ['Nightly', 'Ночная'],
  'settings.about.updates.building': ['A build is in progress for this platform', 'Для этой платформы идёт сборка'],
  'settings.about.updates.error': ['Could not check for updates', 'Не удалось проверить обновления'],
  'settings.about.updates.checkNetworkError': ['Could not reach the update server', 'Сервер обновлений недоступен'],
  'settings.about.updates.checkParseError': ['Update list is invalid', 'Список обновлений повреждён'],
  'settings.about.updates.checkUnknownVersion': [
    'Could not determine the installed version',
    'Не удалось определить установленную версию'
  ],
  'settings.about.updates.noBuild': ['No build available for this platform', 'Для этой платформы нет сборки'],
  'settings.about.updates.installUnsupported': [
    'Install is not supported on this platform yet',
    'Установка на этой платформе пока не поддерживается'
  ],
  'settings.about.updates.downloading': ['Downloading…', 'Загрузка…'],
  'settings.about.updates.progress': ['Downloading… {percent}%', 'Загрузка… {percent}%'],
  'settings.about.updates.handingOff': ['Preparing installer…', 'Подготовка установщика…'],
  'settings.about.updates.cancel': ['Cancel', 'Отмена'],
  'settings.about.updates.cancelled': ['Download cancelled', 'Загрузка отменена'],
  'settings.about.updates.hashError': ['Update file check failed', 'Файл обновления не прошёл проверку'],
  'settings.about.updates.networkError': ['Download failed', 'Не удалось загрузить обновление'],
  'settings.about.updates.signingError': [
    'This update is not release-signed and cannot be installed over your current app',
    'Это обновление не подписано релизным ключом и не может быть установлено поверх текущего приложения'
  ],
  'settings.about.updates.editionError': ['This update is not for this app', 'Это обновление не для этого приложения'],
  'settings.about.updates.permissionError': [
    'Allow installs from this app in system settings, then try again',
    'Разрешите установку из этого приложения в системных настройках и повторите попытку'
  ],
  'settings.about.updates.downgradeError': [
    'Android won’t install this build over the current app. Uninstall the app, then install this track’s same-edition build from the downloads page.',
    'Android не установит эту сборку поверх текущего приложения. Удалите приложение, затем установите сборку той же редакции из этого канала со страницы загрузок.'
  ],
  'settings.about.updates.signatureError': [
    'This build is signed with a different key. Uninstall the app, then install this build of the same edition.',
    'Эта сборка подписана другим ключом. Удалите приложение, затем установите эту сборку той же редакции.'
  ],
  'settings.about.updates.installError': [
    'Could not open the system installer',
    'Не удалось открыть системный установщик'
  ],
  'settings.about.updates.installOpened': ['Opening system installer…', 'Открываем системный установщик…'],
  'settings.about.updates.openError': [
    'Could not open the downloaded update',
    'Не удалось открыть загруженное обновление'
  ],
  'settings.about.updates.openOpened': ['Opening downloaded update…', 'Открываем загруженное обновление…'],
  'settings.about.developer': ['Developer', 'Для разработчиков'],
  'settings.about.developer.copy': ['Copy', 'Копировать'],
  'settings.about.developer.installSource': ['Install source', 'Источник установки'],
  'settings.about.developer.server': ['API server', 'Сервер API'],
  'settings.about.developer.server.stg': ['STG', 'STG'],
  'settings.about.developer.server.prod': ['Prod', 'Prod'],
  'settings.about.developer.debug': ['Debug logging', 'Отладочный журнал'],
  'settings.about.developer.installId': ['Install ID', 'ID установки'],
  'settings.about.developer.configVersion': ['Flag version', 'Версия флагов'],
  'settings.about.developer.fetchedAt': ['Flags updated', 'Флаги обновлены'],
  'settings.about.developer.overrides': ['Overridden flags', 'Переопределённые флаги'],
  'settings.about.developer.overrides.none': ['None', 'Нет'],
  'settings.theme': ['Theme', 'Тема'],
  'settings.theme.system': ['System', 'Системная'],
  'settings.theme.light': ['Light', 'Светлая'],
  'settings.theme.dark': ['Dark', 'Тёмная'],
  'settings.language': ['Language', 'Язык'],
  'settings.language.system': ['System', 'Как в системе'],
  'settings.language.en': ['English', 'English'],
  'settings.language.ru': ['Русский', 'Русский'],
  'settings.device': ['Device', 'Устройство'],
  'settings.aria.audioEngine': ['Audio engine', 'Звуковой движок'],
  'settings.engine.native': ['Native', 'Встроенный'],
  'settings.engine.html': ['HTML', 'HTML'],
  'settings.engine.webaudio': ['Web Audio', 'Web Audio'],
  'settings.engine.hint': [
    "Native — app's built-in synth (recommended). HTML — if sound is flaky over Bluetooth. Web Audio — try for lower latency.",
    'Встроенный — синтезатор самого приложения (рекомендуется). HTML — если звук через Bluetooth прерывается. Web Audio — попробуйте, чтобы уменьшить задержку.'
  ],
  'settings.engine.hint.mobile': [
    'HTML — default on this device. Web Audio — try for lower latency. Native is not available here.',
    'HTML — по умолчанию на этом устройстве. Web Audio — попробуйте, чтобы уменьшить задержку. Встроенный здесь недоступен.'
  ],
  'settings.volume': ['Volume', 'Громкость'],
  'settings.mute': ['Mute', 'Без звука'],
  'settings.device.file': ['MIDI file playback', 'Воспроизведение MIDI-файла'],
  'settings.device.ble': ['Live MIDI → speakers', 'Живая игра по MIDI → динамики'],
  'settings.device.click': ['On-screen keyboard clicks', 'Нажатия экранной клавиатуры'],
  'settings.piano': ['Piano', 'Пианино'],
  'settings.piano.connectHint': [
    'Connect MIDI (BLE or USB) to enable piano destination',
    'Подключите MIDI (BLE или USB), чтобы выводить звук на пианино'
  ],
  'settings.piano.connectHint.bleOnly': [
    'Connect BLE MIDI to enable piano destination',
    'Подключите BLE MIDI, чтобы выводить звук на пианино'
  ],
  'settings.piano.openConnect': ['Open Connect', 'Открыть «Подключение»'],
  'settings.piano.connectLast': ['Connect {label}', 'Подключить {label}'],
  'settings.piano.chooseOther': ['Choose another…', 'Выбрать другое…'],
  'settings.piano.connected': ['Connected: {label} ({transport})', 'Подключено: {label} ({transport})'],
  'settings.piano.disconnect': ['Disconnect', 'Отключить'],
  'settings.piano.file': ['MIDI file → piano speakers', 'MIDI-файл → динамики пианино'],
  'settings.piano.soundLink': ['Volume and routes → Sound', 'Громкость и маршруты → Звук'],
  'settings.sound.pianoHint': [
    'Connect MIDI in Piano to enable this destination',
    'Подключите MIDI в разделе «Пианино», чтобы включить этот выход'
  ],
  'settings.sound.outputDevice': ['Output device', 'Устройство вывода'],
  'settings.sound.outputDevice.default': ['System default', 'Системное по умолчанию'],
  'settings.sound.outputDevice.defaultMarked': ['{name} (system default)', '{name} (системное по умолчанию)'],
  'settings.sound.outputDevice.hint': [
    'Native soft synth only. If the device disappears, playback falls back to the system default.',
    'Только для встроенного синтезатора. Если устройство пропадёт, звук пойдёт на системное устройство по умолчанию.'
  ],
  'settings.playback.waitForKeys': [
    'Pause until you play the expected notes',
    'Ждать, пока вы не сыграете нужные ноты'
  ],
  'settings.playback.hearMidiFile': ['Hear guide', 'Слышать образец'],
  'settings.autoConnectOnStartup': [
    'Auto-connect to last device on startup',
    'Подключаться к последнему устройству при запуске'
  ],
  'settings.autoConnectOnStartup.hint': [
    'Shows a short toast when reconnecting.',
    'При переподключении появится короткое уведомление.'
  ],
  'settings.search.sources': ['Online search sources', 'Источники онлайн-поиска'],
  'settings.search.sources.hint': ['Keep at least one source enabled.', 'Оставьте включённым хотя бы один источник.'],
  'settings.search.clearCache': ['Clear YouTube cache ({size})', 'Очистить кеш YouTube ({size})'],
  'settings.search.cache.cleared': ['YouTube cache cleared', 'Кеш YouTube очищен'],
  'settings.search.error.cacheClearFailed': ['Could not clear YouTube cache', 'Не удалось очистить кеш YouTube'],
  'settings.search.deleteModel': ['Delete Transkun model ({size})', 'Удалить модель Transkun ({size})'],
  'settings.search.deleteModel.empty': [
    'Delete Transkun model (not downloaded)',
    'Удалить модель Transkun (не загружена)'
  ],
  'settings.search.deleteModel.bundled': [
    'Basic Pitch engines are bundled with the app and cannot be deleted.',
    'Движки Basic Pitch входят в приложение, их нельзя удалить.'
  ],
  'settings.search.model.deleted': ['Transkun model removed', 'Модель Transkun удалена'],
  'settings.search.error.modelDeleteFailed': ['Could not delete Transkun model', 'Не удалось удалить модель Transkun'],
  'settings.search.unavailable': [
    'YouTube conversion is not available on this platform.',
    'Конвертация с YouTube недоступна на этой платформе.'
  ],
  'settings.search.lite.hint': [
    'Search and convert use the internet. Converted tracks stay on this device.',
    'Поиск и конвертация работают через интернет. Сконвертированные треки остаются на этом устройстве.'
  ]
};
