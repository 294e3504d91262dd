// The desktop layout's root, fetched lazily by the boot.
export { default } from "./desktop/App";
