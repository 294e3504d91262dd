// placeholder
import type { Row } from "../translations";

export const rulesRows: readonly Row[] = [];
