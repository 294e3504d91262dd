// Placeholder: replaced by the real panel.
export function MobileShopView() {
  return (
    <div className="safe-area-top h-full p-4" data-testid="placeholder-MobileShopView">
      <div className="rounded-xl border border-border bg-muted/40 p-4 text-sm text-muted-foreground">Shop</div>
    </div>
  );
}
