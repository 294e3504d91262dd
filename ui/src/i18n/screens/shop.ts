// placeholder
import type { Row } from "../translations";

export const shopRows: readonly Row[] = [];
