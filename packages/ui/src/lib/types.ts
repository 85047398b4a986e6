/** One choice of a select or a menu; values are compared strictly and must be unique in one list. */
export type MenuOption = { value: string; label: string };
