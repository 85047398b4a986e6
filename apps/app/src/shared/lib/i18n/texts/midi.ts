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
  'midi.ble.toast.lost': ['Connection lost', 'Соединение потеряно']
};
