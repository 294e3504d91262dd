// placeholder
import type { Row } from "../translations";

export const errorRows: readonly Row[] = [];
