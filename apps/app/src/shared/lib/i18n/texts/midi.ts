import type { NamespaceTexts } from './types';

export const midi: NamespaceTexts = {
  'midi.connect.aria': ['MIDI connection', 'Подключение MIDI'],
  'midi.connect.aria.transport': ['MIDI transport', 'Способ подключения MIDI'],
  'midi.connect.header': ['{transport} MIDI · {state}', '{transport} MIDI · {state}'],
  'midi.connect.transport.ble': ['BLE', 'BLE'],
  'midi.connect.transport.usb': ['USB', 'USB'],
  'midi.connect.otherTransport': ['Other transport…', 'Другой способ…'],
  'midi.connect.state.disconnected': ['disconnected', 'отключено'],
  'midi.connect.state.connecting': ['connecting', 'подключается'],
  'midi.connect.state.connected': ['connected', 'подключено'],
  'midi.connect.scan': ['Scan', 'Искать'],
  'midi.connect.scanning': ['Scanning…', 'Поиск…'],
  'midi.connect.reconnect': ['Reconnect', 'Переподключить'],
  'midi.connect.disconnect': ['Disconnect', 'Отключить'],
  'midi.connect.connecting': ['Connecting…', 'Подключение…'],
  'midi.connect.refreshPorts': ['Refresh ports', 'Обновить порты'],
  'midi.connect.refreshing': ['Refreshing…', 'Обновление…'],
  'midi.connect.testNote': ['Test note', 'Проверочная нота'],
  'midi.connect.testing': ['Testing…', 'Проверка…'],
  'midi.connect.help': ['Help', 'Справка'],
  'midi.connect.empty.ble.step1': ['Turn on Bluetooth on the device', 'Включите Bluetooth на устройстве'],
  'midi.connect.empty.ble.step2': ['Put the device in BLE MIDI mode', 'Переведите инструмент в режим BLE MIDI'],
  'midi.connect.empty.ble.step3': ['Tap Scan, then tap a device', 'Нажмите «Искать», затем выберите инструмент'],
  'midi.connect.empty.usb.step1': ['Plug in the USB cable', 'Подключите USB-кабель'],
  'midi.connect.empty.usb.step2': ['Power on the piano', 'Включите пианино'],
  'midi.connect.empty.usb.step3': [
    'Tap Refresh ports, then tap a port',
    'Нажмите «Обновить порты», затем выберите порт'
  ],
  'midi.connect.help.usb': [
    'Wired (USB) connections go through the system MIDI layer. Prefer a port named “Digital Piano” or “Piano” over “Midi Through”.',
    'Проводное подключение (USB) идёт через системный MIDI. Выбирайте порт «Digital Piano» или «Piano», а не «Midi Through».'
  ],
  'midi.connect.unnamed': ['Unnamed device', 'Устройство без имени'],
  'midi.connect.meta.rssi': ['RSSI {rssi}', 'RSSI {rssi}'],
  'midi.connect.meta.midi': ['MIDI', 'MIDI'],
  'midi.connect.meta.bonded': ['bonded', 'сопряжено'],
  'midi.connect.error.permission': ['Bluetooth permission denied', 'Нет разрешения на Bluetooth'],
  'midi.connect.error.scan': ['Scan failed', 'Не удалось выполнить поиск'],
  'midi.connect.error.connect': ['Connect failed', 'Не удалось подключиться'],
  'midi.connect.error.disconnect': ['Disconnect failed', 'Не удалось отключиться'],
  'midi.connect.error.listPorts': ['Failed to list MIDI ports', 'Не удалось получить список MIDI-портов'],
  'midi.connect.error.testNote': ['Test note failed', 'Не удалось сыграть проверочную ноту'],
  'midi.startup.toast.connected': ['Connected to {label}', 'Подключено: {label}'],
  'midi.startup.toast.failed': ['Could not connect to {label}', 'Не удалось подключиться: {label}'],
  'midi.ble.toast.lost': ['Connection lost', 'Соединение потеряно'],
  'midi.error.noSystemBus': [
    'Bluetooth is not available: the system message bus is not running. Start it (or restart the computer), then scan again.',
    'Bluetooth недоступен: системная шина сообщений не запущена. Запустите её (или перезагрузите компьютер) и повторите поиск.'
  ],
  'midi.error.noBluez': [
    'Bluetooth is not available: the Bluetooth service (BlueZ) is not running or not installed. Install or start it, then scan again.',
    'Bluetooth недоступен: служба Bluetooth (BlueZ) не запущена или не установлена. Установите или запустите её и повторите поиск.'
  ],
  'midi.error.bluetoothOff': [
    'Bluetooth is turned off or no adapter was found. Turn Bluetooth on, then scan again.',
    'Bluetooth выключен или адаптер не найден. Включите Bluetooth и повторите поиск.'
  ],
  'midi.error.noSequencer': [
    'Wired MIDI is not available: the system’s MIDI sequencer (ALSA) could not be opened. Check that the snd-seq module is loaded, then refresh the ports.',
    'Проводной MIDI недоступен: не удалось открыть MIDI-секвенсор системы (ALSA). Проверьте, что модуль snd-seq загружен, и обновите список портов.'
  ],
  'midi.error.portGone': [
    'The instrument’s port is gone. Check the cable, then refresh the ports.',
    'Порт инструмента пропал. Проверьте кабель и обновите список портов.'
  ],
  'midi.error.portBusy': [
    'The instrument’s port could not be opened — another program may be using it. Close that program and try again.',
    'Не удалось открыть порт инструмента — возможно, его занимает другая программа. Закройте её и попробуйте снова.'
  ],
  'midi.error.sendFailed': [
    'Could not send to the instrument. Check the cable and try again.',
    'Не удалось отправить данные на инструмент. Проверьте кабель и попробуйте снова.'
  ],
  'midi.error.pairing': [
    'The instrument asks to be paired. Complete the Bluetooth pairing in the system settings if asked, then connect again (choose its BLE MIDI entry, not its audio one).',
    'Инструмент требует сопряжения. Завершите сопряжение Bluetooth в настройках системы, если его попросят, и подключитесь снова (выберите BLE MIDI, а не аудио).'
  ],
  'midi.error.bleConnect': [
    'The instrument did not answer as a Bluetooth MIDI device. Disconnect it from phones or tablets so it is free, then scan and connect again.',
    'Инструмент не ответил как устройство Bluetooth MIDI. Отключите его от телефонов и планшетов, чтобы он был свободен, затем повторите поиск и подключение.'
  ]
};
