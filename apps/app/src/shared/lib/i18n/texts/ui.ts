import type { NamespaceTexts } from './types';

export const ui: NamespaceTexts = {
  'ui.close': ['Close', 'Закрыть'],
  'ui.spectrum.active': ['Active pitches: {labels}', 'Звучащие ноты: {labels}'],
  'ui.spectrum.empty': ['No active pitches', 'Нет звучащих нот'],
  'ui.roll.aria': [
    'Falling notes from MIDI {start} to {end}, playhead at {time}s',
    'Падающие ноты MIDI {start}–{end}, позиция {time} с'
  ],
  'ui.keyboard.aria': ['Piano keyboard from MIDI {start} to {end}', 'Клавиатура фортепиано от MIDI {start} до {end}'],
  'ui.keyboard.key': ['{note}', '{note}'],
  'ui.error.details': ['Details', 'Подробности'],
  'ui.size.mb': ['{n} MB', '{n} МБ']
};
