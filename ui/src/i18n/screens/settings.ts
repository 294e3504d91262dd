// placeholder
import type { Row } from "../translations";

export const settingsRows: readonly Row[] = [];
