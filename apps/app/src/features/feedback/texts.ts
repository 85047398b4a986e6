import type { NamespaceTexts } from '$shared/lib/i18n';

export const feedback: NamespaceTexts = {
  'feedback.title': ['Feedback', 'Отзыв'],
  'feedback.reportTitle': ['Report a problem', 'Сообщить о проблеме'],
  'feedback.message': ['Message', 'Сообщение'],
  'feedback.messagePlaceholder': ['What should we know?', 'Что нам стоит знать?'],
  'feedback.contact': ['Contact (optional)', 'Контакт (необязательно)'],
  'feedback.contactPlaceholder': ['Email or another way to reply', 'Email или другой способ связи'],
  'feedback.submit': ['Send', 'Отправить'],
  'feedback.sending': ['Sending…', 'Отправка…'],
  'feedback.success': ['Thanks. We received your message.', 'Спасибо. Сообщение получено.'],
  'feedback.error': ['Could not send. Your text is still here.', 'Не удалось отправить. Ваш текст сохранён.'],
  'feedback.hint': [
    'App version, build, and this screen are included automatically.',
    'Версия приложения, сборка и этот экран прикладываются автоматически.'
  ],
  'feedback.hintConnect': [
    'Connection type, the step you are on, and the last error are included automatically.',
    'Тип подключения, текущий шаг и последняя ошибка прикладываются автоматически.'
  ],
  'feedback.open': ['Send feedback', 'Отправить отзыв'],
  'feedback.report': ['Report a problem', 'Сообщить о проблеме'],
  'feedback.close': ['Close', 'Закрыть']
};
